#pragma once

#include <string>

#include <gst/gst.h>

namespace platform::stage {

// An error message of a pipeline's bus as the log shows it: "<element>: <text>", the text in
// German (see `germanText`).
std::string errorText(GstMessage* message);

// GStreamer's error in German, by its domain and code (GStreamer's own texts are English);
// `fallback` when there is no error.
std::string germanText(const GError* error, const std::string& fallback);

}  // namespace platform::stage
