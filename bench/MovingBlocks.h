#pragma once

// The fixture film page the render benchmarks draw: twelve blocks moving in different
// directions over a soft background, at 1080p.

#include <string>

#include <nlohmann/json.hpp>

namespace bench {

inline nlohmann::json movingBlocks(int seconds) {
  nlohmann::json blocks = nlohmann::json::array();
  for (int i = 0; i < 12; ++i) {
    blocks.push_back({{"id", "b" + std::to_string(i)},
                      {"x", 60 + (i % 4) * 440},
                      {"y", 80 + (i / 4) * 320},
                      {"w", 260},
                      {"h", 180},
                      {"color", i % 2 ? "#2a6fdb" : "#e0452b"},
                      {"dx", (i % 3 - 1) * 300},
                      {"dy", (i % 2 ? 1 : -1) * 60}});
  }
  return {{"duration_ms", seconds * 1000},
          {"layout", {{"background", "#f4f1ea"}, {"blocks", blocks}}}};
}

}  // namespace bench
