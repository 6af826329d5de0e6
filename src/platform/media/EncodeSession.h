#pragma once

// One MP4 file being encoded, used from one thread at a time (the writer's worker). For the
// .cpp files of this folder; callers use VideoWriter.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/media/EncoderSettings.h"
#include "platform/media/FFmpegPtr.h"
#include "platform/media/FrameConvert.h"
#include "platform/media/VideoEncoder.h"
#include "platform/media/VideoFrame.h"

namespace platform::media {

class EncodeSession {
 public:
  // Creates `out` (replacing a file there), opens the encoder and writes the header.
  // Throws MediaError: open (the file), formatRefused (encoder or muxer), start (header).
  EncodeSession(const std::filesystem::path& out, const EncoderSettings& settings);
  EncodeSession(const EncodeSession&) = delete;
  EncodeSession& operator=(const EncodeSession&) = delete;
  ~EncodeSession();

  // Encodes `frame` shown from frame `index` (in 1/fps) on. Throws MediaError (encode).
  void write(const VideoFrame& frame, std::int64_t index);
  // Flushes the encoder, lets the last frame last until `endIndex`, writes the index and
  // closes the file. Throws MediaError (finish).
  void finish(std::int64_t endIndex);
  // Closes without finishing and removes the file. Never throws.
  void discard();

  const std::string& encoderName() const { return encoder_.name; }
  bool hardware() const { return bool(encoder_.hardwareFrames); }

 private:
  void send(AVFrame* frame);
  void drain(bool flushing);
  void emit(AVPacket* packet);

  std::filesystem::path path_;
  EncoderSettings settings_;
  OpenedEncoder encoder_;
  ff::OutputPtr output_;
  AVStream* stream_ = nullptr;
  ff::FramePtr frame_;  // in the encoder's software format
  ff::PacketPtr packet_;
  ff::PacketPtr held_;  // the latest packet: its duration is known once the next one comes
  bool holding_ = false;
  ToAVFrame convert_;
  bool open_ = false;
};

}  // namespace platform::media
