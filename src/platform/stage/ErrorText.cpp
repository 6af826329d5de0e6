#include "platform/stage/ErrorText.h"

namespace platform::stage {

std::string errorText(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  std::string text = GST_OBJECT_NAME(GST_MESSAGE_SRC(message));
  text += ": ";
  text += error ? error->message : "unbekannt";
  g_clear_error(&error);
  g_free(debug);
  return text;
}

}  // namespace platform::stage
