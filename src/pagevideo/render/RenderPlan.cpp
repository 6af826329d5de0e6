/*
 * Converts page times to frame numbers and splits frame ranges into sections for a whole-page
 * render. The functions keep no state; times that give no usable frame number yield an empty
 * optional instead of an exception.
 */
#include "pagevideo/render/RenderPlan.h"

#include <cmath>
#include <string>

namespace pagevideo::plan {

std::vector<double> leadingNumbers(const nlohmann::json& reply, std::size_t count) {
  std::vector<double> numbers;
  if (!reply.is_array()) return numbers;
  for (std::size_t i = 0; i < reply.size() && i < count; ++i) {
    // Other elements are skipped, so later numbers move up: [1, "a", 3] with count 3 gives {1, 3}.
    if (reply[i].is_number()) numbers.push_back(reply[i].get<double>());
  }
  return numbers;
}

std::optional<std::int64_t> frameAt(double seconds, std::int64_t fps) {
  const double frames = std::round(seconds * double(fps));
  // Tested before the cast, since converting a double outside the integer's range is undefined.
  if (!std::isfinite(frames) || frames < 0 || frames > double(kMaxFrames)) return std::nullopt;
  return std::int64_t(frames);
}

std::optional<std::int64_t> frameCount(double durationMs, std::int64_t fps) {
  auto frames = frameAt(durationMs / 1000.0, fps);
  if (!frames) return std::nullopt;
  // 10 ms at 25 fps rounds to 0 frames and becomes 1.
  return std::max<std::int64_t>(1, *frames);
}

std::vector<std::pair<std::int64_t, std::int64_t>> sections(std::int64_t from, std::int64_t total,
                                                            std::int64_t k) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (std::int64_t i = 0; i < k; ++i) {
    // Multiplying before dividing spreads the remainder: 10 frames in 3 sections from 0 give
    // [0,3), [3,6), [6,10).
    out.emplace_back(from + total * i / k, from + total * (i + 1) / k);
  }
  return out;
}

bool sectionsPay(std::int64_t pages, std::int64_t frames, std::int64_t fps) {
  return pages >= 2 && frames >= pages * fps;
}

std::filesystem::path sectionFile(const std::filesystem::path& output, std::int64_t i,
                                  std::int64_t j) {
  std::filesystem::path file = output;
  file.replace_extension();
  file += ".teil" + std::to_string(i) + "-" + std::to_string(j) + ".mp4";
  return file;
}

}  // namespace pagevideo::plan
