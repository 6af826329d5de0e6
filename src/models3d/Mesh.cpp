/*
 * Stores indices byte by byte, lowest byte first, so packing and reading give the same values
 * whatever the machine's byte order.
 */
#include "models3d/Mesh.h"

namespace models3d {
namespace {

int widthOf(int indexType) { return indexType == 16 ? 16 : indexType == 32 ? 32 : 8; }

}  // namespace

IndexBuffer::IndexBuffer(int indexType, std::vector<std::uint8_t> bytes)
    : width_(widthOf(indexType)), bytes_(std::move(bytes)) {}

IndexBuffer IndexBuffer::pack(std::span<const std::uint32_t> indices, int indexType) {
  const int width = widthOf(indexType);
  const std::size_t size = static_cast<std::size_t>(width / 8);
  std::vector<std::uint8_t> bytes(indices.size() * size);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    for (std::size_t b = 0; b < size; ++b) {
      // The cast keeps the low byte of each shift, and higher bytes that do not fit are lost:
      // 70000 at 16 bits becomes 4464.
      bytes[i * size + b] = static_cast<std::uint8_t>(indices[i] >> (8 * b));
    }
  }
  return IndexBuffer(width, std::move(bytes));
}

// Does not check the range; `i` must be below count().
std::uint32_t IndexBuffer::operator[](std::size_t i) const {
  const std::size_t size = static_cast<std::size_t>(width_ / 8);
  std::uint32_t value = 0;
  for (std::size_t b = 0; b < size; ++b) {
    value |= static_cast<std::uint32_t>(bytes_[i * size + b]) << (8 * b);
  }
  return value;
}

}  // namespace models3d
