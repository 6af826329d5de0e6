#pragma once

// The arithmetic of patching an older page video: the frames sampling visits, the patch box
// and its seam ring, the limits of area and difference, the section files and the note.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pagevideo/render/PatchArea.h"
#include "pagevideo/render/RenderJob.h"
#include "platform/media/VideoFrame.h"

namespace pagevideo::patch {

// Duration, intro and loop length (milliseconds) of a looping set-up reply, when they make a
// usable loop: duration and loop above 0, intro at least 0.
struct LoopReply {
  double duration = 0;
  double intro = 0;
  double loop = 0;
  std::string text() const;  // the loop text
};
std::optional<LoopReply> loopReply(const nlohmann::json& reply);

// The sampled frames of a video of `frames` frames whose intro takes `intro` frames: 0, the
// middle of the intro and the quarters of the loop, each within [0, frames − 1], ascending,
// without repeats.
std::vector<std::int64_t> sampleFrames(std::int64_t frames, std::int64_t intro);

// Every how many frames sampling looks at the page: about ten times a second.
std::int64_t visitStep(std::int64_t fps);
// The most frames sampling has the page play in one call.
inline constexpr std::int64_t kVisitBatch = 50;

// The area of a rects reply [x, y, width, height] (page points; other elements than numbers
// dropped) in video pixels, widened outward to whole pixels; none unless exactly four
// numbers remain and they cover some area.
std::optional<Box> boxOfRect(const nlohmann::json& reply, double scale);

// The margin around the changed blocks: 12 page points in video pixels, rounded up.
std::int64_t margin(double scale);

// The patch box: `u` widened by `m` on every side, its edges made even outward, clipped to
// the width × height frame.
Box patchBox(Box u, std::int64_t m, std::int64_t width, std::int64_t height);

// Whether a patch box is empty or covers 60 % of the frame or more.
bool areaTooLarge(Box box, std::int64_t width, std::int64_t height);

// Why a patch will not be faster than the whole render, or none. A patched frame is still
// encoded whole, as a whole render's is, and adds decoding the old frame; what it saves is the
// film page's work outside the area (a small area film page draws only the area) and converting
// (for HEVC smoothing) the picture outside it, which pays only while the area is below half the
// frame. Before that the patch spends two samplings of the page with their film page loads and
// one more film page per section, which a page shorter than `shortestSeconds` does not earn back.
std::optional<std::string> wontPay(double pageSeconds, double shortestSeconds);
std::optional<std::string> wontPay(Box box, std::int64_t width, std::int64_t height);
// Why a 10-bit HEVC patch will not pay where the encoder is software: it takes every frame
// whole, patched or not.
inline constexpr const char* kHevcWontPay = "Flicken lohnt nicht: 10-Bit-HEVC wird ganz kodiert";

// The pixels outside `box` whose largest channel difference between two frames of the same
// size is 11 or more.
std::int64_t outsideCount(const platform::media::VideoFrame& a,
                          const platform::media::VideoFrame& b, Box box);
// Whether `count` differing pixels outside the patch exceed the tolerance (0.02 % of the
// frame).
bool outsideTooMany(std::int64_t count, std::int64_t width, std::int64_t height);

// The seam ring's outer box: `box` widened by 8 pixels, clipped to the frame.
Box seamOuter(Box box, std::int64_t width, std::int64_t height);
// The pixels of the ring between `outer` and `box`.
inline std::int64_t ringPixels(Box outer, Box box) { return outer.w * outer.h - box.w * box.h; }

// Whether a seam is invisible: a mean channel difference of at most 5 and at most 1 % of the
// ring's pixels differing by 25 or more.
inline bool seamAccepted(RingDiff seam, std::int64_t ringPixels) {
  return seam.mean <= 5.0 && ringPixels >= seam.points * 100;
}

// The file of patch section `i`: beside `output`, its extension replaced by ".flick<i>.mp4".
std::filesystem::path sectionFile(const std::filesystem::path& output, std::int64_t i);

// The note of a finished patch: "geflickt: N % der Fläche", then the frames rendered whole and
// the still ones when there are any.
std::string note(Box box, std::int64_t width, std::int64_t height, std::int64_t whole,
                 std::int64_t still);

// The note of a refused patch after `seconds`: "ganz: <reason> (Flick-Versuch N s)".
std::string refusalNote(const std::string& reason, double seconds);

// The most bytes an older video may have: twice the job's bit rate over the old video's
// length (intro and loop of `loopText`), at least 16 MiB, at most the renderer's download
// ceiling.
std::uint64_t oldVideoCap(const RenderJob& job, const std::string& loopText);

// Whether the older video's length (intro and loop of `loopText`) is far beyond the job's own:
// more than twice its seconds and 5 s more. A job without seconds sets no such bound.
bool oldVideoTooLong(const RenderJob& job, const std::string& loopText);

}  // namespace pagevideo::patch
