#pragma once

#include <cstdint>
#include <string>

namespace platform::media {

enum class Codec {
  h264,    // H.264 High, 8-bit 4:2:0
  hevc10,  // HEVC Main 10, 10-bit 4:2:0, tagged "hvc1"
};

// What one MP4 video output is encoded with. Every output is BT.709 (primaries, transfer,
// matrix) in limited range, has no B-frames and a key frame at least every
// `keyFrameInterval` frames, and carries its index at the start of the file (faststart).
struct EncoderSettings {
  Codec codec = Codec::h264;
  int width = 0;
  int height = 0;
  int fps = 0;
  std::int64_t bitRate = 0;  // average, bits per second
  int keyFrameInterval = 0;  // frames
  // Try a hardware encoder (VAAPI) first; the software encoders are the fallback.
  bool allowHardware = true;
  // Threads of a software encoder; 0: the program's share for one encoder. Several encoders
  // running together split that share between them.
  int threads = 0;
};

// Largest accepted picture: 8192 × 4320 (HEVC level 6.2); sides must be even (4:2:0) and at
// least 16; frame rates 1 to 240. Checked before anything is allocated.
inline constexpr int kMaxSide = 8192;
inline constexpr std::int64_t kMaxPixels = 8192LL * 4320LL;
inline constexpr int kMaxFps = 240;

// True when the size, frame rate, bit rate and key-frame interval are within those limits.
bool settingsAcceptable(const EncoderSettings& settings);

// Process-wide: whether hardware encoders may be tried at all (on by default). The tests
// turn it off, so they check the same software encoders on every machine.
void setHardwareEncoders(bool allowed);

// Whether a hardware encoder for `codec` may be tried and its device opens here. The device's
// answer is kept after the first call; that call loads the driver, so it belongs off the main
// loop.
bool hardwareEncoderUsable(Codec codec);

}  // namespace platform::media
