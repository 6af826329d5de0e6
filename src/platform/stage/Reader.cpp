/*
 * Decodes one video file into raw frames for a single caller at a time. The constructor builds the
 * pipeline, prerolls it in PAUSED, seeks if asked and then sets it playing, so a reader that
 * exists is ready to be pulled. Each pull takes one sample from the appsink and gives it a time on
 * the file's own timeline. Failures arrive as bus messages, whose first text is kept in the reader
 * and ends up in the exception or in the error accessor.
 */
#include "platform/stage/Reader.h"

#include <gst/app/gstappsink.h>

#include "platform/stage/ErrorText.h"
#include "platform/stage/Stage.h"

namespace platform::stage {

namespace {

// Decoders take two threads each: several readers run at once beside the presentation.
void limitThreads(GstBin*, GstBin*, GstElement* element, gpointer) {
  for (const char* name : {"max-threads", "n-threads"}) {
    // Decoder elements name this setting differently, and setting a property that an element lacks
    // would only log a warning.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), name)) {
      g_object_set(element, name, 2, nullptr);
    }
  }
}

}  // namespace

Reader::Reader(const std::filesystem::path& file, double from, const std::atomic<bool>& cancel) {
  ensureGstreamer();
  GError* error = nullptr;
  GstElement* made = gst_parse_launch(
      "filesrc name=src ! decodebin name=dec ! appsink name=sink sync=false max-buffers=4 "
      "enable-last-sample=false",
      &error);
  if (!made || error) {
    std::string text = germanText(error, "GStreamer-Element fehlt");
    g_clear_error(&error);
    if (made) gst_object_unref(made);
    throw StageFailure(StageFailure::Kind::pipeline, text);
  }
  pipeline_ = async::GObjectPtr<GstElement>::adopt(GST_ELEMENT(gst_object_ref_sink(made)));
  GstElement* src = gst_bin_get_by_name(GST_BIN(made), "src");
  g_object_set(src, "location", file.c_str(), nullptr);
  gst_object_unref(src);
  GstElement* dec = gst_bin_get_by_name(GST_BIN(made), "dec");
  // Connected before the pipeline leaves NULL, because decodebin creates its decoders during
  // preroll.
  g_signal_connect(dec, "deep-element-added", G_CALLBACK(limitThreads), nullptr);
  gst_object_unref(dec);
  sink_ = gst_bin_get_by_name(GST_BIN(made), "sink");
  gst_object_unref(sink_);  // the pipeline keeps it

  // Waits in slices of 50 ms, so a cancel is noticed about that soon. Cancel and failure both give
  // false, and the caller then throws.
  auto settle = [&]() -> bool {
    for (;;) {
      if (cancel.load()) return false;
      GstState state;
      auto result = gst_element_get_state(made, &state, nullptr, 50 * GST_MSECOND);
      if (result == GST_STATE_CHANGE_FAILURE) return false;
      if (result != GST_STATE_CHANGE_ASYNC) return true;
    }
  };
  // The bus is read before the state goes to NULL, which would flush its messages. The destructor
  // does not run when a constructor throws, so the pipeline is stopped here.
  auto fail = [&](const char* fallback) {
    checkBus();
    std::string text = error_.empty() ? fallback : error_;
    gst_element_set_state(made, GST_STATE_NULL);
    throw StageFailure(StageFailure::Kind::unreadable, text);
  };
  if (gst_element_set_state(made, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE || !settle()) {
    fail("Video lässt sich nicht öffnen");
  }
  if (from > 0.0005) {
    auto position = static_cast<gint64>(from * GST_SECOND);
    gst_element_seek_simple(made, GST_FORMAT_TIME,
                            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), position);
    // A flushing seek discards the prerolled frame and prerolls again, hence the second wait.
    if (!settle()) fail("Sprung im Video misslungen");
  }
  gst_element_set_state(made, GST_STATE_PLAYING);
}

Reader::~Reader() {
  if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

bool Reader::checkBus() {
  GstBus* bus = gst_element_get_bus(pipeline_.get());
  bool failed = false;
  while (GstMessage* raw = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    MessagePtr message(raw);
    if (error_.empty()) error_ = errorText(raw);
    failed = true;
  }
  gst_object_unref(bus);
  return failed;
}

Reader::Pull Reader::pull(Frame& frame, GstClockTime wait) {
  GstSample* raw = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), wait);
  // The bus is asked before end of stream, so a broken file is not taken for a finished one.
  if (!raw) {
    if (checkBus()) return Pull::failed;
    return gst_app_sink_is_eos(GST_APP_SINK(sink_)) ? Pull::end : Pull::idle;
  }
  frame.sample.reset(raw);
  GstBuffer* buffer = gst_sample_get_buffer(raw);
  const GstSegment* segment = gst_sample_get_segment(raw);
  GstClockTime pts = GST_BUFFER_PTS(buffer);
  // Stream time is the position in the file, whatever the seek: after a start at 2.5 s the first
  // frame counts as about 2.5, not 0.
  GstClockTime stream = segment ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts) : pts;
  if (!GST_CLOCK_TIME_IS_VALID(stream)) stream = pts;
  frame.streamTime = GST_CLOCK_TIME_IS_VALID(stream) ? double(stream) / GST_SECOND : 0;
  double duration = 0;
  if (GST_BUFFER_DURATION_IS_VALID(buffer)) {
    duration = double(GST_BUFFER_DURATION(buffer)) / GST_SECOND;
  } else if (GstCaps* caps = gst_sample_get_caps(raw)) {
    gint num = 0, den = 1;
    GstStructure* s = gst_caps_get_structure(caps, 0);
    // A rate of 0/1 means variable and is passed over; 25/1 gives 0.04 s.
    if (gst_structure_get_fraction(s, "framerate", &num, &den) && num > 0) {
      duration = double(den) / num;
    }
  }
  frame.duration = duration > 0 ? duration : 1.0 / 30;
  return Pull::frame;
}

}  // namespace platform::stage
