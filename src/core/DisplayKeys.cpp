/*
 * Builds the text keys that identify displays and makes them unique within one list.
 * describeScreens gives each display its plain key first and then passes the whole list to
 * uniqueDisplayKeys.
 */
#include "core/DisplayKeys.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace core {

std::string displayKey(std::uint32_t vendorID, std::uint32_t modelID, std::uint32_t serial,
                       std::uint32_t unit) {
  // Large enough for full 32-bit values: the longest result has 29 characters.
  char buf[48];
  if (serial != 0) {
    std::snprintf(buf, sizeof buf, "%04X-%04X-%08X", vendorID, modelID, serial);
  } else {
    std::snprintf(buf, sizeof buf, "%04X-%04X-U%u", vendorID, modelID, unit);
  }
  return buf;
}

std::vector<DisplayInfo> uniqueDisplayKeys(std::vector<DisplayInfo> displays) {
  // Sorting comes first so that the suffixes follow screen position.
  std::stable_sort(displays.begin(), displays.end(),
                   [](const DisplayInfo& a, const DisplayInfo& b) {
                     return a.x != b.x ? a.x < b.x : a.y < b.y;
                   });
  std::map<std::string, int> seen;
  for (auto& d : displays) {
    // Three displays with key K become K, K#2 and K#3 from left to right.
    int n = ++seen[d.key];
    if (n >= 2) d.key += "#" + std::to_string(n);
  }
  return displays;
}

}  // namespace core
