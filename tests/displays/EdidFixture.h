#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A real-shaped 128-byte EDID base block: fixed header, manufacturer (three letters packed
// big-endian), product, serial, one detailed timing, an optional monitor name descriptor, and a
// correct checksum unless `breakChecksum`.
inline std::vector<std::uint8_t> edidBlock(const char vendor[3], std::uint16_t product,
                                           std::uint32_t serial, const std::string& name,
                                           bool breakChecksum = false) {
  std::vector<std::uint8_t> b(128, 0);
  const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(header, header + 8, b.begin());
  unsigned id =
      ((vendor[0] - 'A' + 1) << 10) | ((vendor[1] - 'A' + 1) << 5) | (vendor[2] - 'A' + 1);
  b[8] = id >> 8;
  b[9] = id & 0xFF;
  b[10] = product & 0xFF;
  b[11] = product >> 8;
  for (int i = 0; i < 4; ++i) b[12 + i] = (serial >> (8 * i)) & 0xFF;
  b[16] = 12;  // week
  b[17] = 30;  // year 2020
  b[18] = 1;   // version 1.4
  b[19] = 4;
  b[20] = 0xA5;  // digital input
  b[21] = 60;    // cm
  b[22] = 34;
  // First descriptor: a detailed timing (1920x1080 at 148.5 MHz).
  const std::uint8_t timing[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                                   0x2C, 0x45, 0x00, 0x56, 0x50, 0x21, 0x00, 0x00, 0x1E};
  std::copy(timing, timing + 18, b.begin() + 54);
  // Second: range limits (tag 0xFD); third: the name (tag 0xFC) when given; fourth: dummy (0x10).
  const std::uint8_t limits[18] = {0,  0, 0,    0xFD, 0,    48,   76,   30,   94,
                                   22, 0, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
  std::copy(limits, limits + 18, b.begin() + 72);
  b[90 + 3] = 0x10;
  if (!name.empty()) {
    b[90 + 3] = 0xFC;
    std::size_t i = 0;
    for (; i < name.size() && i < 13; ++i) b[95 + i] = name[i];
    if (i < 13) b[95 + i++] = 0x0A;
    for (; i < 13; ++i) b[95 + i] = 0x20;
  }
  b[108 + 3] = 0x10;
  unsigned sum = 0;
  for (int i = 0; i < 127; ++i) sum += b[i];
  b[127] = (256 - sum % 256) % 256;
  if (breakChecksum) b[127] ^= 0x01;
  return b;
}

}  // namespace testsupport
