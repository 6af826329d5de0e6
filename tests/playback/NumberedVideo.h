/*
 * Encodes test videos and reads the number back out of a shown picture. numberedFrame() and
 * readNumber() are the two ends of one code, so the bar count, bit order and grey levels must
 * change in both together. writeVideo() blocks until the file is complete and throws if encoding
 * fails, so a test can open the file as soon as it returns.
 */
#pragma once

// Test videos whose pictures carry their own number: 16 black or white bars across the
// picture, most significant bit first, readable after any codec and any scaling.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/media/VideoWriter.h"
#include "platform/stage/Presentation.h"

namespace stagetest {

// Sixteen bits carry 0 to 65535; higher bits of a number would be lost.
constexpr int kBars = 16;

inline std::shared_ptr<platform::media::VideoFrame> numberedFrame(int width, int height,
                                                                  int number) {
  auto f = std::make_shared<platform::media::VideoFrame>(
      platform::media::VideoFrame::make(platform::media::PixelFormat::bgra, width, height));
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = f->row(y);
    for (int x = 0; x < width; ++x) {
      // At width 320 a bar is 20 pixels wide, and x = 319 still gives bar 15. The number 1000
      // lights bars 6 to 10 and 12.
      const int bar = x * kBars / width;
      const bool on = (number >> (kBars - 1 - bar)) & 1;
      const std::uint8_t v = on ? 235 : 16;
      row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v;
      row[x * 4 + 3] = 255;
    }
  }
  return f;
}

// `frames` pictures made by `picture(index)`; software encoders.
inline void writeVideo(
    const std::filesystem::path& out, platform::media::Codec codec, int width, int height, int fps,
    int frames, const std::function<std::shared_ptr<platform::media::VideoFrame>(int)>& picture) {
  platform::media::setHardwareEncoders(false);
  platform::media::EncoderSettings s;
  s.codec = codec;
  s.width = width;
  s.height = height;
  s.fps = fps;
  s.bitRate = 2'000'000;
  s.keyFrameInterval = fps;
  s.allowHardware = false;
  auto writer = platform::media::VideoWriter::open(out, s);
  for (int i = 0; i < frames; ++i) {
    while (!writer->readyForMore()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    writer->append(picture(i), i);
  }
  writer->markFinished(frames);
  // Finishing continues after markFinished() returns, so the status is polled until the writer is
  // done or has failed.
  while (writer->status() == platform::media::VideoWriter::Status::writing) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (writer->status() != platform::media::VideoWriter::Status::completed) {
    throw std::runtime_error("Testvideo nicht geschrieben");
  }
}

// Frames numbered first, first + 1, ….
inline void writeNumberedVideo(const std::filesystem::path& out, platform::media::Codec codec,
                               int width, int height, int fps, int frames, int first) {
  writeVideo(out, codec, width, height, fps, frames,
             [&](int i) { return numberedFrame(width, height, first + i); });
}

// The number a probe picture carries; -1 when a bar is neither black nor white.
inline int readNumber(const platform::stage::ProbeFrame& frame) {
  int number = 0;
  const std::uint8_t* row = frame.bgrx + std::size_t(frame.height / 2) * frame.stride;
  for (int bar = 0; bar < kBars; ++bar) {
    // Samples the middle of each bar, away from edges blurred by codec or scaling: x = 10, 30, …
    // 310 at width 320.
    const int x = (2 * bar + 1) * frame.width / (2 * kBars);
    const int g = row[x * 4 + 1];
    // Grey from 81 to 169 is undecided and voids the whole number; 80 still counts as black and
    // 170 as white.
    if (g > 80 && g < 170) return -1;
    number = (number << 1) | (g >= 170 ? 1 : 0);
  }
  return number;
}

}  // namespace stagetest
