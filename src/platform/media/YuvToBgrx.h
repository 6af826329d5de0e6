#pragma once

#include <cstdint>
#include <memory>

namespace platform::media {

// Planar and semi-planar Y'CbCr layouts a decoder hands out, 8 and 10 bits (little endian).
enum class YuvLayout { i420, nv12, i422, i444, i420p10, i422p10, i444p10, p010 };
// The matrix a picture's Y'CbCr was made with.
enum class YuvMatrix { bt709, bt601, smpte240m, fcc, bt2020 };

// Turns Y'CbCr pictures of one layout and size into BGRx of the same size (libswscale) from
// planes in memory the caller owns, such as a mapped buffer of another media library.
// Keeps its converter; one thread at a time.
class YuvToBgrx {
 public:
  YuvToBgrx();
  ~YuvToBgrx();
  YuvToBgrx(const YuvToBgrx&) = delete;
  YuvToBgrx& operator=(const YuvToBgrx&) = delete;

  // Prepares for pictures of this kind; false when libswscale cannot convert them.
  bool prepare(YuvLayout layout, int width, int height, YuvMatrix matrix, bool fullRange);
  // Converts one picture: up to three source planes with their strides, one BGRx target.
  // Only after `prepare` said yes.
  void convert(const std::uint8_t* const planes[4], const int strides[4], std::uint8_t* target,
               int targetStride) const;
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::media
