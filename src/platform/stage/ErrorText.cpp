/*
 * Puts GStreamer errors into short German texts. errorText unpacks a bus message, sets the name of
 * the element that sent it in front and lets germanText pick the wording.
 */
#include "platform/stage/ErrorText.h"

namespace platform::stage {

std::string germanText(const GError* error, const std::string& fallback) {
  if (!error) return fallback;
  // The domain is checked before the code because each domain numbers its codes on its own, so the
  // same number means something else in another.
  if (error->domain == GST_STREAM_ERROR) {
    switch (error->code) {
      case GST_STREAM_ERROR_TYPE_NOT_FOUND:
      case GST_STREAM_ERROR_WRONG_TYPE:
      case GST_STREAM_ERROR_DEMUX:
      case GST_STREAM_ERROR_FORMAT:
        return "Datei ist kein lesbares Video";
      case GST_STREAM_ERROR_CODEC_NOT_FOUND:
        return "kein Decoder für dieses Videoformat";
      case GST_STREAM_ERROR_DECODE:
        return "Video lässt sich nicht dekodieren";
      default:
        return "Videostrom fehlerhaft";
    }
  }
  if (error->domain == GST_RESOURCE_ERROR) {
    switch (error->code) {
      case GST_RESOURCE_ERROR_NOT_FOUND:
        return "Datei nicht gefunden";
      case GST_RESOURCE_ERROR_NO_SPACE_LEFT:
        return "kein Platz mehr auf dem Datenträger";
      default:
        return "Datei nicht lesbar";
    }
  }
  if (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN) {
    return "GStreamer-Erweiterung fehlt";
  }
  return "Fehler der Videowiedergabe";
}

std::string errorText(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  std::string text = GST_OBJECT_NAME(GST_MESSAGE_SRC(message));
  text += ": ";
  text += germanText(error, "unbekannt");
  // Parsing hands over both the error and the debug string, so they are freed here, once the
  // wording has been copied into text.
  g_clear_error(&error);
  g_free(debug);
  return text;
}

}  // namespace platform::stage
