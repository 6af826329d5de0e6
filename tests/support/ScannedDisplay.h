#pragma once

// A display as the scan reports it, for tests and benchmarks of the application state.

#include <string>

#include "core/DisplayInfo.h"

namespace testsupport {

// A Dell display at (x, y) of `width` × `height` logical and physical pixels at 60 Hz.
inline core::DisplayInfo display(const std::string& key, const std::string& name, int x, int y,
                                 int width = 1920, int height = 1080) {
  core::DisplayInfo d;
  d.key = key;
  d.name = name;
  d.vendorID = 0x10ac;
  d.modelID = 0xa0c4;
  d.x = x;
  d.y = y;
  d.width = width;
  d.height = height;
  d.pixelWidth = width;
  d.pixelHeight = height;
  d.refreshHz = 60;
  return d;
}

}  // namespace testsupport
