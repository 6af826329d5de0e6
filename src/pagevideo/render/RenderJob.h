#pragma once

// A page-video render order: the size, frame rate and codec of the video, the pages handed to
// the film page, and what the server offers beside (an older video to patch, further outputs).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pagevideo {

// A further H.264 output written in the same pass.
struct ExtraOutput {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::filesystem::path out;
};

// The older video of the same page offered for patching.
struct OlderVideo {
  std::string url;
  nlohmann::json layout;
  std::string loop;  // intro and loop length in seconds, "%.4f,%.4f"
  std::int64_t gen = 0;
};

struct RenderJob {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t fps = 0;
  double seconds = 0;  // the length the server gives the video; 0: not given
  nlohmann::json pages = nlohmann::json::array();  // passed to the film page unchanged
  bool loop = false;
  bool hevc = false;                              // 10-bit HEVC instead of H.264
  std::optional<std::pair<double, double>> clip;  // closed range of page seconds
  std::optional<OlderVideo> previous;
  std::vector<ExtraOutput> extra;
};

}  // namespace pagevideo
