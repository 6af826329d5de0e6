/*
 * Answers what the stage must know before it plays: whether hardware HEVC decoding is on offer,
 * and the size and length of a file. Both questions initialise GStreamer themselves, so callers
 * need no set order. The file is examined synchronously by GstDiscoverer, and each failure becomes
 * a StageFailure whose kind tells a framework problem from a bad file or one without video.
 */
#include <mutex>

#include <gst/pbutils/pbutils.h>

#include "async/GObjectPtr.h"
#include "platform/stage/ErrorText.h"
#include "platform/stage/Stage.h"

namespace platform::stage {

void ensureGstreamer() {
  static std::once_flag once;
  // Callers on several threads may arrive together; the later ones wait here until the first has
  // finished.
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

bool hardwareHevcDecoding() {
  ensureGstreamer();
  std::error_code ignored;
  // The error code overload keeps a failed lookup from throwing; it counts as no device.
  if (!std::filesystem::exists("/dev/dri", ignored)) return false;
  for (const char* name : {"vah265dec", "vaapih265dec"}) {
    if (GstElementFactory* factory = gst_element_factory_find(name)) {
      gst_object_unref(factory);
      return true;
    }
  }
  return false;
}

SourceInfo probeSource(const std::filesystem::path& file) {
  ensureGstreamer();
  GError* error = nullptr;
  auto discoverer =
      async::GObjectPtr<GstDiscoverer>::adopt(gst_discoverer_new(10 * GST_SECOND, &error));
  if (!discoverer) {
    std::string text = germanText(error, "Prüfung der Videos startet nicht");
    g_clear_error(&error);
    throw StageFailure(StageFailure::Kind::pipeline, text);
  }
  gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
  std::string address = uri ? uri : "";
  g_free(uri);
  auto info = async::GObjectPtr<GstDiscovererInfo>::adopt(
      gst_discoverer_discover_uri(discoverer.get(), address.c_str(), &error));
  // An info object can come back even for a failed examination, so its result decides too.
  if (!info || gst_discoverer_info_get_result(info.get()) != GST_DISCOVERER_OK) {
    const bool missingPlugin =
        info && gst_discoverer_info_get_result(info.get()) == GST_DISCOVERER_MISSING_PLUGINS;
    std::string text = missingPlugin ? std::string("kein Decoder für dieses Videoformat")
                                     : germanText(error, "Datei nicht lesbar");
    g_clear_error(&error);
    throw StageFailure(StageFailure::Kind::unreadable, text);
  }
  g_clear_error(&error);
  GList* streams = gst_discoverer_info_get_video_streams(info.get());
  if (!streams) throw StageFailure(StageFailure::Kind::noVideo, "kein Videostrom");
  SourceInfo result;
  // Only the first video stream counts. It belongs to the list, so its size is read before the
  // list is freed.
  auto* video = GST_DISCOVERER_VIDEO_INFO(streams->data);
  result.width = static_cast<int>(gst_discoverer_video_info_get_width(video));
  result.height = static_cast<int>(gst_discoverer_video_info_get_height(video));
  gst_discoverer_stream_info_list_free(streams);
  result.duration = static_cast<double>(gst_discoverer_info_get_duration(info.get())) / GST_SECOND;
  return result;
}

}  // namespace platform::stage
