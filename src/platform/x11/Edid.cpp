#include "platform/x11/Edid.h"

#include <algorithm>
#include <array>

namespace platform::x11 {

namespace {

constexpr std::size_t kBlock = 128;
constexpr std::array<std::uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// A display descriptor's text: up to 13 bytes, ended by a line feed, padded with blanks.
std::string descriptorText(std::span<const std::uint8_t> text) {
  std::string out;
  for (std::uint8_t c : text) {
    if (c == 0x0A || c == 0x00) break;
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::optional<EdidIdentity> parseEdid(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kBlock) return std::nullopt;
  auto block = bytes.first(kBlock);
  if (!std::equal(kHeader.begin(), kHeader.end(), block.begin())) return std::nullopt;
  unsigned sum = 0;
  for (std::uint8_t b : block) sum += b;
  if (sum % 256 != 0) return std::nullopt;

  EdidIdentity id;
  id.vendor = (std::uint32_t{block[8]} << 8) | block[9];
  id.product = std::uint32_t{block[10]} | (std::uint32_t{block[11]} << 8);
  id.serial = std::uint32_t{block[12]} | (std::uint32_t{block[13]} << 8) |
              (std::uint32_t{block[14]} << 16) | (std::uint32_t{block[15]} << 24);
  // Four 18-byte descriptors; a display descriptor starts with two zero bytes, its tag 0xFC is
  // the monitor name.
  for (std::size_t at = 54; at + 18 <= 126; at += 18) {
    auto d = block.subspan(at, 18);
    if (d[0] == 0 && d[1] == 0 && d[3] == 0xFC) {
      id.name = descriptorText(d.subspan(5, 13));
      break;
    }
  }
  return id;
}

}  // namespace platform::x11
