#pragma once

#include <string>

#include <gst/gst.h>

namespace platform::stage {

// An error message of a pipeline's bus as the log shows it: "<element>: <text>".
std::string errorText(GstMessage* message);

}  // namespace platform::stage
