#pragma once

// Page videos for the transition tests, written by our own writer: every frame is flat, its
// brightness codes its index, so a decoded frame (or half of one) tells which frame it was.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pagevideo/render/PageVideoWriter.h"
#include "pagevideo/render/RenderJob.h"
#include "pagevideo/render/WriterSettings.h"
#include "platform/media/VideoReader.h"
#include "support/RunTask.h"

namespace pagevideotest {

inline constexpr int kFirstLevel = 100;
inline constexpr int kLevelStep = 20;  // 10-bit codes between two indices

// A flat 10-bit frame whose luma codes `index`.
inline std::shared_ptr<platform::media::VideoFrame> codedFrame(int width, int height, int index) {
  using platform::media::VideoFrame;
  auto f = std::make_shared<VideoFrame>(
      VideoFrame::make(platform::media::PixelFormat::yuv420p10, width, height));
  std::fill(f->y.begin(), f->y.end(), std::uint16_t(kFirstLevel + kLevelStep * index));
  std::fill(f->cb.begin(), f->cb.end(), std::uint16_t(512));
  std::fill(f->cr.begin(), f->cr.end(), std::uint16_t(512));
  return f;
}

// The index a luma code stands for.
inline int indexOf(int luma) { return int(std::lround(double(luma - kFirstLevel) / kLevelStep)); }

inline async::Task<void> writeCodedTask(std::filesystem::path out, int width, int height, int fps,
                                        int frames, bool hevc) {
  pagevideo::RenderJob job;
  job.width = width;
  job.height = height;
  job.fps = fps;
  job.hevc = hevc;
  auto writer = co_await pagevideo::makeWriter(job, out, 0, false);
  for (int i = 0; i < frames; ++i) co_await writer->append(codedFrame(width, height, i), i);
  co_await writer->finish(frames);
}

// The bytes of a coded page video of `frames` frames.
inline std::string codedVideo(const std::filesystem::path& folder, int width, int height, int fps,
                              int frames, bool hevc) {
  const auto file = folder / "coded.mp4";
  testsupport::runTask(writeCodedTask(file, width, height, fps, frames, hevc),
                       std::chrono::seconds(60));
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  return bytes;
}

// The luma at (x, y) of every frame of a video.
inline std::vector<int> lumaAt(const std::filesystem::path& file, double fx, double fy) {
  auto reader = platform::media::VideoReader::open(file, platform::media::PixelFormat::yuv420p10);
  std::vector<int> out;
  while (auto frame = reader->next()) {
    const auto& p = frame->picture;
    const int x = int(fx * p.width);
    const int y = int(fy * p.height);
    out.push_back(p.y[std::size_t(y) * p.width + x]);
  }
  return out;
}

inline std::vector<int> indicesAt(const std::filesystem::path& file, double fx, double fy) {
  std::vector<int> out;
  for (int luma : lumaAt(file, fx, fy)) out.push_back(indexOf(luma));
  return out;
}

}  // namespace pagevideotest
