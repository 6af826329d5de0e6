#pragma once

// The arithmetic of a whole-page render: reading the film page's numeric replies, the page's
// length in frames, the ranges of parallel sections and the names of their files.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pagevideo::plan {

// The numbers among the first `count` elements of `reply` (fewer when it is shorter); a reply
// that is not a list gives none.
std::vector<double> leadingNumbers(const nlohmann::json& reply, std::size_t count);

// The page's length in frames: duration ÷ 1000 × fps rounded half away from zero, at least 1.
// None when it does not fit the longest video the renderer takes.
std::optional<std::int64_t> frameCount(double durationMs, std::int64_t fps);

// Frame `seconds` × fps rounded half away from zero; none outside the range of frame counts.
std::optional<std::int64_t> frameAt(double seconds, std::int64_t fps);

// The ranges [lo, hi) of `k` sections over `total` frames from `from`: lengths differ by at
// most one frame, no gap, no overlap.
std::vector<std::pair<std::int64_t, std::int64_t>> sections(std::int64_t from, std::int64_t total,
                                                            std::int64_t k);

// Whether a section page's length matches the main page's, within a millisecond.
inline bool sameDuration(double a, double b) { return std::fabs(a - b) < 1.0; }

// Whether `pages` film pages should share `frames` frames at `fps` as sections: two pages at
// least, and a second of frames for each.
bool sectionsPay(std::int64_t pages, std::int64_t frames, std::int64_t fps);

// The file of section `i` for output `j`: beside `output`, its last extension replaced by
// ".teil<i>-<j>.mp4".
std::filesystem::path sectionFile(const std::filesystem::path& output, std::int64_t i,
                                  std::int64_t j);

// The longest video in frames: 24 hours at the highest frame rate.
inline constexpr std::int64_t kMaxFrames = 24LL * 3600LL * 240LL;

}  // namespace pagevideo::plan
