#include "platform/stage/Presentation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>
#include <gtk/gtk.h>

#include "async/Background.h"
#include "async/GObjectPtr.h"
#include "async/Pools.h"
#include "async/Runtime.h"
#include "platform/stage/ErrorText.h"
#include "platform/stage/FrameConverter.h"
#include "platform/stage/Geometry.h"
#include "platform/stage/GstHandles.h"
#include "platform/stage/Reader.h"

namespace platform::stage {

namespace {

constexpr GstClockTime kPullWait = 50 * GST_MSECOND;
constexpr std::size_t kReadersAhead = 3;
constexpr std::size_t kPaintHistory = 600;

GstElement* make(const char* factory, const char* name) {
  GstElement* e = gst_element_factory_make(factory, name);
  if (!e) {
    throw StageFailure(StageFailure::Kind::pipeline,
                       std::string("GStreamer-Element fehlt: ") + factory);
  }
  return e;
}

// One segment as the readers see it: [from, to) of `file`, whose `from` lies at `at` on the
// stream timeline (prefix at negative times, the cycle's n-th pass from n × cycle length).
struct Item {
  std::filesystem::path file;
  double from = 0;
  double to = 0;
  double at = 0;
};

// What one start plays of a shared timeline: with or without its prefix, from where.
struct Timeline {
  std::shared_ptr<const StageTimeline> pieces;
  bool withPrefix = false;
  double prefixLength = 0, cycleLength = 0;
  double start = 0;  // stream time of the first picture
};

double lengthOf(const StageTimeline::Piece& p) { return p.to - p.from; }

// Moves the first picture `seconds` further along the timeline: out of the prefix into the
// cycle when it passes the prefix's end, round the cycle when it passes the cycle's.
void advance(Timeline& t, double seconds) {
  const double at = t.start + seconds;
  if (at >= 0 && t.withPrefix) {
    t.withPrefix = false;
    t.prefixLength = 0;
  }
  t.start = at < 0 ? at : std::fmod(at, t.cycleLength);
}

// A start aimed at a moment tries again, further along, when its first picture missed it.
constexpr int kStartAttempts = 4;
// The least time between the first picture being ready and its moment.
constexpr std::int64_t kShowMarginUs = 5000;

struct Prepared {
  Item item;
  std::unique_ptr<Reader> reader;
  std::string error;
};

}  // namespace

struct Presentation::Core {
  PresentationOptions options;
  async::GObjectPtr<GstElement> pipeline;
  async::GObjectPtr<GstClock> clock;
  GstElement* src = nullptr;   // owned by pipeline
  GstElement* crop = nullptr;  // owned by pipeline
  // The pipeline's own converters (one, or a converter and a scaler), owned by pipeline.
  std::vector<GstElement*> converters;
  GstElement* sizeFilter = nullptr;  // owned by pipeline
  GstElement* sink = nullptr;        // owned by pipeline
  async::GObjectPtr<GtkWidget> widget;
  async::SourceId busWatch;

  // Written on the main thread while no feeder runs; read by the threads.
  Timeline timeline;
  std::optional<CropRect> cropRect;

  // main thread only
  std::function<void(const std::string&)> onError;
  std::uint64_t generation = 0;
  bool running = false;
  bool everStarted = false;
  // The view paints black instead of the sink's last picture.
  bool blank = false;
  GstClockTime base = 0;
  // How long the first picture of a start took lately (microseconds), decaying: a start aimed
  // at a moment leaves at least twice this much before it.
  std::int64_t prerollUs = 0;
  std::string lastError;

  // shared, guarded by mutex
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Prepared> ready;
  int viewWidth = 0, viewHeight = 0;
  int videoWidth = 0, videoHeight = 0;
  std::deque<std::int64_t> paints;
  std::string threadError;

  std::atomic<bool> stopping{true};
  // Shared with the preroll wait on a worker, which must not keep the core alive.
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::int64_t> dropped{0};
  std::atomic<std::uint64_t> painted{0};
  std::weak_ptr<Core> self;
  // last: the threads use everything above
  std::thread preparer;
  std::thread feeder;

  ~Core() {
    stopThreads();
    if (widget) g_signal_handlers_disconnect_by_data(widget.get(), this);
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }

  void stopThreads() {
    stopping = true;
    wake.notify_all();
    // A push blocked on a full queue returns once the source flushes. A pipeline that never
    // started stays in NULL: the video sink would make a window of its own for a widget that
    // is not in one yet.
    if (pipeline && everStarted) gst_element_set_state(pipeline.get(), GST_STATE_READY);
    if (preparer.joinable()) preparer.join();
    if (feeder.joinable()) feeder.join();
    std::lock_guard lock(mutex);
    ready.clear();
    running = false;
  }

  void startThreads() {
    stopping = false;
    *failed = false;
    preparer = std::thread([this] { prepare(); });
    feeder = std::thread([this] { feed(); });
  }

  // any thread
  void fail(const std::string& text) {
    {
      std::lock_guard lock(mutex);
      threadError = text;
    }
    *failed = true;
    async::post([weak = self, text] {
      auto core = weak.lock();
      if (!core) return;
      core->lastError = text;
      if (core->running && core->onError) core->onError(text);
    });
  }

  void notePaint() {
    painted++;
    std::lock_guard lock(mutex);
    paints.push_back(g_get_monotonic_time());
    while (paints.size() > kPaintHistory) paints.pop_front();
  }

  // preparer thread: opens readers for the items in timeline order, a few ahead.
  void prepare() {
    const Timeline& t = timeline;
    const StageTimeline& pieces = *t.pieces;
    bool inPrefix = t.withPrefix && t.start < 0;
    const std::vector<StageTimeline::Piece>* list = inPrefix ? &pieces.prefix : &pieces.cycle;
    std::size_t index = 0;
    std::int64_t pass = 0;
    // Where list[index] begins in its pass: the prefix ends at 0, each pass of the cycle
    // begins there.
    double at = inPrefix ? -t.prefixLength : 0;
    while (index + 1 < list->size() && at + lengthOf((*list)[index]) <= t.start) {
      at += lengthOf((*list)[index]);
      ++index;
    }
    bool firstItem = true;
    while (!stopping) {
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || ready.size() < kReadersAhead; });
        if (stopping) return;
      }
      const StageTimeline::Piece& piece = (*list)[index];
      Prepared p;
      p.item = {pieces.files[piece.file], piece.from, piece.to,
                inPrefix ? at : double(pass) * t.cycleLength + at};
      if (firstItem) {
        p.item.from += std::max(0.0, t.start - p.item.at);
        p.item.at = t.start;
        firstItem = false;
      }
      try {
        p.reader = std::make_unique<Reader>(p.item.file, p.item.from, stopping);
      } catch (const std::exception& e) {
        p.error = p.item.file.filename().string() + ": " + e.what();
      }
      if (stopping) return;
      {
        std::lock_guard lock(mutex);
        ready.push_back(std::move(p));
      }
      wake.notify_all();
      at += lengthOf(piece);
      if (++index >= list->size()) {
        index = 0;
        at = 0;
        if (inPrefix) {
          inPrefix = false;
          list = &pieces.cycle;
        } else {
          ++pass;
        }
      }
    }
  }

  // feeder thread: re-stamps the readers' frames onto the timeline and pushes them.
  void feed() {
    GstClockTime lastPts = GST_CLOCK_TIME_NONE;
    CapsPtr lastCaps;
    FrameConverter converter;
    bool converting = false;
    std::size_t emptyRun = 0;
    const std::size_t pieces =
        (timeline.withPrefix ? timeline.pieces->prefix.size() : 0) + timeline.pieces->cycle.size();
    while (!stopping) {
      Prepared p;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !ready.empty(); });
        if (stopping) return;
        p = std::move(ready.front());
        ready.pop_front();
      }
      wake.notify_all();
      if (!p.reader) return fail(p.error);
      bool any = false;
      for (;;) {
        Reader::Frame f;
        auto result = p.reader->pull(f, kPullWait);
        if (stopping) return;
        if (result == Reader::Pull::idle) continue;
        if (result == Reader::Pull::end) break;
        if (result == Reader::Pull::failed) return fail(p.reader->error());
        const double mid = f.streamTime + f.duration / 2;
        if (mid < p.item.from) continue;
        if (mid >= p.item.to) break;
        const double at = p.item.at + (f.streamTime - p.item.from) - timeline.start;
        auto pts = static_cast<GstClockTime>(std::max(0.0, at) * GST_SECOND);
        if (GST_CLOCK_TIME_IS_VALID(lastPts) && pts <= lastPts) pts = lastPts + 1;
        GstCaps* caps = gst_sample_get_caps(f.sample.get());
        if (caps && (!lastCaps || !gst_caps_is_equal(caps, lastCaps.get()))) {
          lastCaps.reset(gst_caps_ref(caps));
          videoSizeFrom(caps);
          converting = converter.accept(caps);
          gst_app_src_set_caps(GST_APP_SRC(src), converting ? converter.outputCaps() : caps);
        }
        GstBuffer* decoded = gst_sample_get_buffer(f.sample.get());
        GstBuffer* buffer = converting ? converter.convert(decoded) : gst_buffer_copy(decoded);
        if (!buffer) continue;
        GST_BUFFER_PTS(buffer) = pts;
        GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(f.duration * GST_SECOND);
        if (gst_app_src_push_buffer(GST_APP_SRC(src), buffer) != GST_FLOW_OK) return;
        lastPts = pts;
        any = true;
      }
      p.reader.reset();
      emptyRun = any ? 0 : emptyRun + 1;
      if (emptyRun > pieces + 1) return fail("keine Bilder in der Zeitleiste");
    }
  }

  // any thread
  void videoSizeFrom(GstCaps* caps) {
    GstStructure* s = gst_caps_get_structure(caps, 0);
    int w = 0, h = 0;
    gst_structure_get_int(s, "width", &w);
    gst_structure_get_int(s, "height", &h);
    {
      std::lock_guard lock(mutex);
      videoWidth = w;
      videoHeight = h;
    }
    updateOutput();
  }

  // any thread: the crop of the canvas and the size the sink paints 1:1.
  void updateOutput() {
    int vw, vh, ow, oh;
    {
      std::lock_guard lock(mutex);
      vw = videoWidth;
      vh = videoHeight;
      ow = viewWidth;
      oh = viewHeight;
    }
    if (vw <= 0 || vh <= 0) return;
    if (options.probe) {
      ow = options.probeWidth;
      oh = options.probeHeight;
    }
    const Geometry g = geometryFor(vw, vh, cropRect, ow, oh);
    g_object_set(crop, "left", g.left, "top", g.top, "right", g.right, "bottom", g.bottom, nullptr);
    const int outW = options.probe ? options.probeWidth : g.width;
    const int outH = options.probe ? options.probeHeight : g.height;
    CapsPtr caps(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, outW, "height", G_TYPE_INT,
                                     outH, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
    GstCaps* current = nullptr;
    g_object_get(sizeFilter, "caps", &current, nullptr);
    CapsPtr currentOwned(current);
    if (!current || !gst_caps_is_equal(current, caps.get())) {
      g_object_set(sizeFilter, "caps", caps.get(), nullptr);
    }
  }

  static gboolean onBus(GstBus*, GstMessage* message, gpointer data) {
    auto* core = static_cast<Core*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ERROR: {
        const std::string text = errorText(message);
        core->lastError = text;
        *core->failed = true;
        if (core->running && core->onError) core->onError(text);
        break;
      }
      case GST_MESSAGE_QOS: {
        GstFormat format;
        guint64 processed = 0, droppedFrames = 0;
        gst_message_parse_qos_stats(message, &format, &processed, &droppedFrames);
        if (format == GST_FORMAT_BUFFERS && GST_MESSAGE_SRC(message) == GST_OBJECT(core->sink)) {
          core->dropped = static_cast<std::int64_t>(droppedFrames);
        }
        break;
      }
      default:
        break;
    }
    return G_SOURCE_CONTINUE;
  }

  static GstFlowReturn onProbeSample(GstAppSink* appsink, gpointer data) {
    auto* core = static_cast<Core*>(data);
    SamplePtr sample(gst_app_sink_pull_sample(appsink));
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      ProbeFrame frame;
      frame.bgrx = map.data;
      frame.width = core->options.probeWidth;
      frame.height = core->options.probeHeight;
      frame.stride = static_cast<int>(map.size / std::max(1, frame.height));
      core->options.probe(frame);
      gst_buffer_unmap(buffer, &map);
    }
    core->notePaint();
    return GST_FLOW_OK;
  }

  static void onAllocate(GtkWidget*, GdkRectangle* area, gpointer data) {
    auto* core = static_cast<Core*>(data);
    const int scale = core->widget ? gtk_widget_get_scale_factor(core->widget.get()) : 1;
    {
      std::lock_guard lock(core->mutex);
      core->viewWidth = area->width * scale;
      core->viewHeight = area->height * scale;
    }
    core->updateOutput();
  }

  // Before the sink's own draw, which paints its last picture even when stopped.
  static gboolean onDrawBlank(GtkWidget* widget, cairo_t* cr, gpointer data) {
    if (!static_cast<Core*>(data)->blank) return FALSE;
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                    gtk_widget_get_allocated_height(widget));
    cairo_fill(cr);
    return TRUE;
  }

  static gboolean onDraw(GtkWidget*, cairo_t*, gpointer data) {
    static_cast<Core*>(data)->notePaint();
    return FALSE;
  }
};

Presentation::Presentation(PresentationOptions options) : core_(std::make_shared<Core>()) {
  ensureGstreamer();
  Core& c = *core_;
  c.self = core_;
  c.options = std::move(options);
  c.pipeline = async::GObjectPtr<GstElement>::adopt(
      GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("praesentation"))));
  c.src = make("appsrc", "src");
  g_object_set(c.src, "format", GST_FORMAT_TIME, "block", TRUE, "max-buffers", guint64(8),
               "is-live", FALSE, nullptr);
  c.crop = make("videocrop", "crop");
  GstElement* scale = gst_element_factory_make("videoconvertscale", "scale");
  GstElement* convert = nullptr;
  if (!scale) {
    convert = make("videoconvert", "convert");
    scale = make("videoscale", "scale");
  }
  const unsigned threads = std::clamp(async::usableProcessors() / 2, 2u, 4u);
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(scale), "n-threads")) {
    g_object_set(scale, "n-threads", threads, nullptr);
  }
  c.sizeFilter = make("capsfilter", "size");
  GstBin* bin = GST_BIN(c.pipeline.get());
  if (c.options.probe) {
    c.sink = make("appsink", "sink");
    CapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr));
    g_object_set(c.sink, "caps", caps.get(), "sync", gboolean(c.options.sync), "max-buffers", 2u,
                 "enable-last-sample", FALSE, "qos", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Core::onProbeSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(c.sink), &callbacks, &c, nullptr);
  } else {
    c.sink = make("gtksink", "sink");
    GtkWidget* widget = nullptr;
    g_object_get(c.sink, "widget", &widget, nullptr);
    c.widget = async::GObjectPtr<GtkWidget>::adopt(widget);
    g_signal_connect(widget, "size-allocate", G_CALLBACK(&Core::onAllocate), &c);
    g_signal_connect(widget, "draw", G_CALLBACK(&Core::onDrawBlank), &c);
    g_signal_connect_after(widget, "draw", G_CALLBACK(&Core::onDraw), &c);
  }
  gst_bin_add_many(bin, c.src, c.crop, scale, c.sizeFilter, c.sink, nullptr);
  c.converters = {scale};
  if (convert) {
    c.converters.push_back(convert);
    gst_bin_add(bin, convert);
    gst_element_link_many(c.src, c.crop, convert, scale, c.sizeFilter, c.sink, nullptr);
  } else {
    gst_element_link_many(c.src, c.crop, scale, c.sizeFilter, c.sink, nullptr);
  }
  if (c.options.probe) {
    std::lock_guard lock(c.mutex);
    c.viewWidth = c.options.probeWidth;
    c.viewHeight = c.options.probeHeight;
  }
  // Its own monotonic clock: calibrating it for a rate touches no other stage.
  c.clock = async::GObjectPtr<GstClock>::adopt(GST_CLOCK(gst_object_ref_sink(
      g_object_new(GST_TYPE_SYSTEM_CLOCK, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr))));
  gst_pipeline_use_clock(GST_PIPELINE(c.pipeline.get()), c.clock.get());
  gst_element_set_start_time(c.pipeline.get(), GST_CLOCK_TIME_NONE);
  GstBus* bus = gst_element_get_bus(c.pipeline.get());
  c.busWatch = async::SourceId(gst_bus_add_watch(bus, &Core::onBus, &c));
  gst_object_unref(bus);
}

Presentation::~Presentation() = default;

GtkWidget* Presentation::widget() const { return core_->widget.get(); }

async::Task<void> Presentation::start(std::shared_ptr<const StageTimeline> pieces,
                                      std::optional<CropRect> crop, bool startInPrefix,
                                      double startTime, std::optional<std::int64_t> showAt) {
  const std::int64_t called = g_get_monotonic_time();
  std::shared_ptr<Core> core = core_;
  const std::uint64_t generation = ++core->generation;
  core->stopThreads();
  Timeline t;
  t.pieces = std::move(pieces);
  if (!t.pieces) throw StageFailure(StageFailure::Kind::pipeline, "leere Zeitleiste");
  t.withPrefix = startInPrefix && !t.pieces->prefix.empty();
  if (t.withPrefix) {
    for (const auto& p : t.pieces->prefix) t.prefixLength += lengthOf(p);
  }
  for (const auto& p : t.pieces->cycle) t.cycleLength += lengthOf(p);
  if (t.pieces->cycle.empty() || !(t.cycleLength > 0)) {
    throw StageFailure(StageFailure::Kind::pipeline, "leere Zeitleiste");
  }
  if (t.withPrefix && startTime < t.prefixLength) {
    t.start = std::max(0.0, startTime) - t.prefixLength;
  } else {
    t.withPrefix = false;
    t.prefixLength = 0;
    t.start = std::fmod(std::max(0.0, startTime), t.cycleLength);
  }
  // With `showAt` the timeline is laid on the clock: the start point is due then. When
  // the first picture will not be ready by then (the files' decoding from the key frame before
  // the start point takes its time), the start moves further along the timeline to a later
  // moment, so the pictures still appear when the clock says they are due.
  std::int64_t due = showAt.value_or(0);
  auto leadNeeded = [&] { return 2 * core->prerollUs + 50000; };
  if (showAt && due < called + leadNeeded()) {
    const std::int64_t later = called + leadNeeded();
    advance(t, double(later - due) / 1e6);
    due = later;
  }
  core->cropRect = crop;
  setRate(1.0);
  for (int attempt = 1;; ++attempt) {
    const std::int64_t began = g_get_monotonic_time();
    core->timeline = t;
    core->dropped = 0;
    core->lastError.clear();
    {
      std::lock_guard lock(core->mutex);
      core->threadError.clear();
    }
    core->startThreads();
    core->everStarted = true;
    gst_element_set_state(core->pipeline.get(), GST_STATE_PAUSED);
    auto preroll = [pipeline = core->pipeline, failed = core->failed] {
      for (int i = 0; i < 400; ++i) {
        if (failed->load()) return GST_STATE_CHANGE_FAILURE;
        GstState state;
        auto r = gst_element_get_state(pipeline.get(), &state, nullptr, 50 * GST_MSECOND);
        if (r != GST_STATE_CHANGE_ASYNC) return r;
      }
      return GST_STATE_CHANGE_ASYNC;
    };
    auto result = co_await async::background(async::Lane::player, std::move(preroll));
    if (generation != core->generation) co_return;
    if (result == GST_STATE_CHANGE_FAILURE || result == GST_STATE_CHANGE_ASYNC || *core->failed) {
      std::string text = core->lastError;
      {
        std::lock_guard lock(core->mutex);
        if (text.empty()) text = core->threadError;
      }
      if (text.empty()) text = "Video startet nicht";
      core->stopThreads();
      throw StageFailure(StageFailure::Kind::pipeline, text);
    }
    const std::int64_t ready = g_get_monotonic_time();
    core->prerollUs = std::max(ready - began, core->prerollUs * 7 / 8);
    if (!showAt || ready + kShowMarginUs <= due || attempt == kStartAttempts) break;
    const std::int64_t later = ready + leadNeeded();
    advance(t, double(later - due) / 1e6);
    due = later;
    core->stopThreads();
  }
  const GstClockTime now = gst_clock_get_time(core->clock.get());
  // The pipeline's clock is the monotonic clock at rate 1 here, so a wait in monotonic time
  // is the same wait on it.
  const std::int64_t waitUs =
      std::max<std::int64_t>(kShowMarginUs, showAt ? due - g_get_monotonic_time() : 0);
  core->base = now + static_cast<GstClockTime>(waitUs) * GST_USECOND;
  gst_element_set_base_time(core->pipeline.get(), core->base);
  core->running = true;
  core->blank = false;
  gst_element_set_state(core->pipeline.get(), GST_STATE_PLAYING);
}

void Presentation::halt() {
  ++core_->generation;
  core_->stopThreads();
}

void Presentation::showBlack() {
  halt();
  core_->blank = true;
  if (core_->widget) gtk_widget_queue_draw(core_->widget.get());
}

bool Presentation::running() const { return core_->running; }

std::optional<double> Presentation::cyclePosition() const {
  const Core& c = *core_;
  if (!c.running) return std::nullopt;
  const GstClockTime now = gst_clock_get_time(c.clock.get());
  const double elapsed = now > c.base ? double(now - c.base) / GST_SECOND : 0;
  const double at = c.timeline.start + elapsed;
  if (at < 0) return at;
  return std::fmod(at, c.timeline.cycleLength);
}

void Presentation::setRate(double rate) {
  GstClock* clock = core_->clock.get();
  GstClockTime internal, external, num, denom;
  gst_clock_get_calibration(clock, &internal, &external, &num, &denom);
  const GstClockTime nowInternal = gst_clock_get_internal_time(clock);
  const GstClockTime nowExternal =
      gst_clock_adjust_with_calibration(clock, nowInternal, internal, external, num, denom);
  const auto scaled = static_cast<GstClockTime>(std::llround(rate * 1000000.0));
  gst_clock_set_calibration(clock, nowInternal, nowExternal, scaled, 1000000);
  rate_ = rate;
}

std::int64_t Presentation::droppedFrames() const { return core_->dropped; }

std::vector<std::int64_t> Presentation::paintTimes() const {
  std::lock_guard lock(core_->mutex);
  return {core_->paints.begin(), core_->paints.end()};
}

std::uint64_t Presentation::framesPainted() const { return core_->painted; }

bool Presentation::pipelineConverts() const {
  const Core& c = *core_;
  for (GstElement* e : c.converters) {
    if (!gst_base_transform_is_passthrough(GST_BASE_TRANSFORM(e))) return true;
  }
  return !gst_base_transform_is_passthrough(GST_BASE_TRANSFORM(c.crop));
}

void Presentation::setOnError(std::function<void(const std::string&)> fn) {
  core_->onError = std::move(fn);
}

int Presentation::refreshRate() const {
  GtkWidget* widget = core_->widget.get();
  GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
  if (!window) return 0;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window);
  if (!monitor) return 0;
  return static_cast<int>(std::lround(gdk_monitor_get_refresh_rate(monitor) / 1000.0));
}

void Presentation::setViewSize(int width, int height) {
  {
    std::lock_guard lock(core_->mutex);
    core_->viewWidth = width;
    core_->viewHeight = height;
  }
  core_->updateOutput();
}

}  // namespace platform::stage
