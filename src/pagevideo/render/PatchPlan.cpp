/*
 * Turns page replies, loop texts and boxes into the numbers and refusals that steer a patch,
 * keeping no state between calls. The planner widens the united changed area with patchBox, drops
 * it if areaTooLarge says so, compares the sampled shots outside it with outsideCount and only
 * then lays the seam ring around it. A reason returned by wontPay becomes the planner's Failure.
 * For the old video, oldVideoTooLong is asked before oldVideoCap bounds the download.
 */
#include "pagevideo/render/PatchPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pagevideo/render/JobDownload.h"
#include "pagevideo/render/RenderPlan.h"
#include "pagevideo/render/WriterSettings.h"
#include "server/VideoLoop.h"

namespace pagevideo::patch {

std::optional<LoopReply> loopReply(const nlohmann::json& reply) {
  const auto n = plan::leadingNumbers(reply, 3);
  // The negated comparisons also refuse NaN, which a plain n[0] <= 0 would let through.
  if (n.size() != 3 || !(n[0] > 0) || !(n[1] >= 0) || !(n[2] > 0)) return std::nullopt;
  return LoopReply{n[0], n[1], n[2]};
}

std::string LoopReply::text() const {
  return server::VideoLoop{intro / 1000.0, loop / 1000.0}.text();
}

std::vector<std::int64_t> sampleFrames(std::int64_t frames, std::int64_t intro) {
  const std::int64_t loop = frames - intro;
  std::vector<std::int64_t> at{0};
  // With 100 frames and an intro of 20 this adds 10, 40, 60 and 80 to frame 0. Without an intro
  // the first candidate is 0 again and is dropped below.
  for (std::int64_t c : {intro / 2, intro + loop / 4, intro + loop / 2, intro + (3 * loop) / 4}) {
    at.push_back(std::min(std::max<std::int64_t>(c, 0), frames - 1));
  }
  std::sort(at.begin(), at.end());
  // unique only removes equal neighbours, so the sort has to come first.
  at.erase(std::unique(at.begin(), at.end()), at.end());
  return at;
}

// Below 10 fps the division would give 0, a step that never advances; 25 fps gives 2.
std::int64_t visitStep(std::int64_t fps) { return fps < 10 ? 1 : fps / 10; }

std::optional<Box> boxOfRect(const nlohmann::json& reply, double scale) {
  std::vector<double> n;
  if (reply.is_array()) {
    for (const auto& e : reply) {
      if (e.is_number()) n.push_back(e.get<double>());
    }
  }
  if (n.size() != 4) return std::nullopt;
  // Near edges round down and far edges up: at scale 1.5, [10.5, 3, 5, 5] becomes x 15, y 4, w 9,
  // h 8.
  const double left = std::floor(scale * n[0]);
  const double top = std::floor(scale * n[1]);
  const double right = std::ceil((n[0] + n[2]) * scale);
  const double bottom = std::ceil((n[1] + n[3]) * scale);
  // A page's numbers are outside input: only boxes of sane pixel values count.
  constexpr double kLimit = 1e9;
  // Must precede the casts below, since converting NaN or an out-of-range double to an integer is
  // undefined.
  for (double v : {left, top, right, bottom}) {
    if (!std::isfinite(v) || std::fabs(v) > kLimit) return std::nullopt;
  }
  // An empty rectangle covers nothing.
  if (!(right > left && bottom > top)) return std::nullopt;
  return Box{std::int64_t(left), std::int64_t(top), std::int64_t(right - left),
             std::int64_t(bottom - top)};
}

std::int64_t margin(double scale) { return std::int64_t(std::ceil(scale * 12.0)); }

namespace {
// The remainder of a negative odd number is −1 in C++; adding 2 first makes it 1, so −3 goes down
// to −4.
std::int64_t evenDown(std::int64_t v) { return v - (((v % 2) + 2) % 2); }
std::int64_t evenUp(std::int64_t v) { return v + (((v % 2) + 2) % 2); }
}  // namespace

Box patchBox(Box u, std::int64_t m, std::int64_t width, std::int64_t height) {
  const std::int64_t x = evenDown(std::max<std::int64_t>(u.x - m, 0));
  const std::int64_t y = evenDown(std::max<std::int64_t>(u.y - m, 0));
  // Clipping follows the rounding, so at the frame's edge an odd width stays odd. An area wholly
  // outside the frame can end with a size of 0 or less, which areaTooLarge catches.
  const std::int64_t right = std::min(evenUp(u.x + u.w + m), width);
  const std::int64_t bottom = std::min(evenUp(u.y + u.h + m), height);
  return Box{x, y, right - x, bottom - y};
}

bool areaTooLarge(Box box, std::int64_t width, std::int64_t height) {
  // The signs are tested first because two negative sides would multiply to a positive area.
  return box.w <= 0 || box.h <= 0 ||
         !(double(box.w) * double(box.h) < 0.6 * double(width) * double(height));
}

std::optional<std::string> wontPay(double pageSeconds, double shortestSeconds) {
  if (!(pageSeconds < shortestSeconds)) return std::nullopt;
  char text[120];
  std::snprintf(text, sizeof text, "Flicken lohnt nicht: Seite %.1f s kürzer als %.0f s",
                pageSeconds, shortestSeconds);
  return text;
}

std::optional<std::string> wontPay(Box box, std::int64_t width, std::int64_t height) {
  const double frame = double(width) * double(height);
  // A frame without area counts as fully covered and is therefore refused.
  const double share = frame > 0 ? double(box.w) * double(box.h) / frame : 1.0;
  if (share < 0.5) return std::nullopt;
  return "Flicken lohnt nicht: " + std::to_string(std::llround(share * 100)) + " % der Fläche neu";
}

std::int64_t outsideCount(const platform::media::VideoFrame& a,
                          const platform::media::VideoFrame& b, Box box) {
  std::int64_t count = 0;
  const int width = std::min(a.width, b.width);
  const int height = std::min(a.height, b.height);
  for (int y = 0; y < height; ++y) {
    const bool inRows = y >= box.y && y < box.y + box.h;
    const std::uint8_t* p = a.row(y);
    const std::uint8_t* q = b.row(y);
    for (int x = 0; x < width; ++x, p += 4, q += 4) {
      // Skipped pixels still advance p and q, which the loop header does.
      if (inRows && x >= box.x && x < box.x + box.w) continue;
      // Only the first three bytes count; the fourth is ignored.
      const int d = std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])});
      if (d >= 11) ++count;
    }
  }
  return count;
}

bool outsideTooMany(std::int64_t count, std::int64_t width, std::int64_t height) {
  // At 1280 × 720 the limit is 184.32, so 184 pixels pass and 185 do not.
  return double(count) > 0.0002 * double(width) * double(height);
}

Box seamOuter(Box box, std::int64_t width, std::int64_t height) {
  const std::int64_t rx = std::max<std::int64_t>(box.x - 8, 0);
  const std::int64_t ry = std::max<std::int64_t>(box.y - 8, 0);
  // On a side where the box touches the frame's edge there is no ring.
  return Box{rx, ry, std::min(box.x + box.w + 8, width) - rx,
             std::min(box.y + box.h + 8, height) - ry};
}

std::filesystem::path sectionFile(const std::filesystem::path& output, std::int64_t i) {
  std::filesystem::path file = output;
  // Without an argument this strips the extension, so video.mp4 becomes video.flick0.mp4 for
  // section 0.
  file.replace_extension();
  file += ".flick" + std::to_string(i) + ".mp4";
  return file;
}

std::string note(Box box, std::int64_t width, std::int64_t height, std::int64_t whole,
                 std::int64_t still) {
  const double share = double(box.w) * double(box.h) * 100.0 / (double(width) * double(height));
  std::string text = "geflickt: " + std::to_string(std::llround(share)) + " % der Fläche";
  if (whole >= 1) text += ", " + std::to_string(whole) + " Bilder ganz";
  if (still >= 1) text += ", " + std::to_string(still) + " standen still";
  return text;
}

std::string refusalNote(const std::string& reason, double seconds) {
  return "ganz: " + reason + " (Flick-Versuch " + std::to_string(std::llround(seconds)) + " s)";
}

std::uint64_t oldVideoCap(const RenderJob& job, const std::string& loopText) {
  constexpr std::uint64_t kFloor = 16ull * 1024 * 1024;
  const auto loop = server::VideoLoop::parse(loopText);
  // An unreadable loop text gives no length to reckon with, so the smallest cap applies.
  if (!loop) return kFloor;
  const double rate = double(job.hevc ? hevcBitrate(job.width, job.height, job.fps)
                                      : h264Bitrate(job.width, job.height, job.fps));
  // Bits per second become bytes: 10 Mbit/s over 20 s allows 50,000,000 bytes.
  const double bytes = 2.0 * rate / 8.0 * (loop->intro + loop->loop);
  if (!(bytes > double(kFloor))) return kFloor;
  return std::uint64_t(std::min(bytes, double(kDownloadCeiling)));
}

bool oldVideoTooLong(const RenderJob& job, const std::string& loopText) {
  if (!(job.seconds > 0)) return false;
  const auto loop = server::VideoLoop::parse(loopText);
  // A 10 s job accepts up to 25 s. An unreadable loop text is not refused here; oldVideoCap then
  // holds the download to its floor.
  return loop && loop->intro + loop->loop > 2.0 * job.seconds + 5.0;
}

}  // namespace pagevideo::patch
