/*
 * Turns a run of numbered synthetic frames into a video file from plain test code, blocking on the
 * coroutine that creates the writer, appends the frames in order and then finishes with their
 * count.
 */
#pragma once

#include <chrono>
#include <filesystem>

#include "async/Task.h"
#include "media/TestFrames.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/PageVideoWriter.h"
#include "pagevideo/render/WriterSettings.h"
#include "support/RunTask.h"

namespace mediatest {

inline pagevideo::PageVideoRenderer::Job job(int width, int height, int fps, bool hevc) {
  pagevideo::PageVideoRenderer::Job j;
  j.width = width;
  j.height = height;
  j.fps = fps;
  j.hevc = hevc;
  return j;
}

// Writes `frames` quadrant frames (content of frame index i + `firstContent`) through the
// page-video writer, software encoders.
inline async::Task<void> writeVideoTask(pagevideo::PageVideoRenderer::Job j,
                                        std::filesystem::path out, int frames, int firstContent) {
  auto writer = co_await pagevideo::makeWriter(j, out);
  for (int i = 0; i < frames; ++i) {
    // The picture's number and its position differ: with firstContent 10 and 3 frames, contents
    // 10, 11 and 12 go in at indices 0, 1 and 2.
    co_await writer->append(quadrantFrame(int(j.width), int(j.height), firstContent + i), i);
  }
  co_await writer->finish(frames);
}

inline void writeVideo(pagevideo::PageVideoRenderer::Job j, const std::filesystem::path& out,
                       int frames, int firstContent = 0) {
  testsupport::runTask(writeVideoTask(j, out, frames, firstContent), std::chrono::seconds(60));
}

}  // namespace mediatest
