#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/DisplayInfo.h"

namespace core {

// The identity key of a display: "VVVV-MMMM-SSSSSSSS" (upper-case hexadecimal vendor, model and
// serial) when it has a serial number, else "VVVV-MMMM-U<unit>" with the decimal unit number.
std::string displayKey(std::uint32_t vendorID, std::uint32_t modelID, std::uint32_t serial,
                       std::uint32_t unit);

// Sorts by x, then y (stable), and makes keys unique: the n-th display with the same key
// (n >= 2) gets "#n" appended.
std::vector<DisplayInfo> uniqueDisplayKeys(std::vector<DisplayInfo> displays);

}  // namespace core
