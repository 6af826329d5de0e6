/*
 * Builds JPEG and PNG files in memory for decoder tests. Ordinary images go through the TurboJPEG
 * and simplified libpng calls, unusual ones through the lower-level libjpeg and libpng interfaces.
 * The two size functions patch the header of a finished file and leave its pixel data alone, so
 * the claimed size and the content disagree.
 */
#include "ImageFiles.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

namespace imagefiles {

Bytes jpegBytes(const platform::image::Image& image, int quality) {
  tjhandle tj = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // The null buffer makes TurboJPEG allocate the output, which therefore goes back through tjFree.
  // TJSAMP_444 keeps the colour at full resolution.
  EXPECT_EQ(tjCompress2(tj, image.rgb.data(), image.width, image.width * 3, image.height, TJPF_RGB,
                        &buffer, &size, TJSAMP_444, quality, 0),
            0);
  Bytes bytes(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(tj);
  return bytes;
}

Bytes pngBytes(const platform::image::Image& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no target memory this call only reports the size needed; the second call writes, and the
  // vector is then cut to the bytes really used.
  EXPECT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, image.rgb.data(), 0, nullptr));
  Bytes bytes(size);
  EXPECT_TRUE(
      png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgb.data(), 0, nullptr));
  bytes.resize(size);
  return bytes;
}

Bytes grey16Png(int width, int height, std::uint16_t sample) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 16,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG stores 16-bit samples big-endian.
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 2);
  for (int x = 0; x < width; ++x) {
    // For the sample 32768, which is 0x8000, the pair is 0x80, 0x00.
    row[x * 2] = static_cast<png_byte>(sample >> 8);
    row[x * 2 + 1] = static_cast<png_byte>(sample & 0xFF);
  }
  for (int y = 0; y < height; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The memory stream's data and size are only settled once it is flushed or closed, so the copy
  // must come after this. The buffer then belongs to the caller, who frees it.
  std::fclose(out);
  Bytes bytes(data, data + size);
  std::free(data);
  return bytes;
}

Bytes progressiveJpeg(int width, int height, bool longest) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  // One DC scan, then each AC coefficient k in its own scans: a first scan of the bits from 9
  // up, then one refinement per lower bit (9 is the most successive approximation allows).
  std::vector<jpeg_scan_info> script;
  script.push_back({1, {0}, 0, 0, 0, 0});
  if (!longest) {
    jpeg_simple_progression(&cinfo);
  } else {
    // Each of the 63 AC coefficients takes one first scan and nine refinements; 63 × 10 plus the
    // DC scan makes 631.
    for (int k = 1; k < 64; ++k) {
      script.push_back({1, {0}, k, k, 0, 9});
      // The pairs run (9, 8), (8, 7) down to (1, 0): each refinement must start at the bit where
      // the previous scan stopped.
      for (int bit = 9; bit > 0; --bit) script.push_back({1, {0}, k, k, bit, bit - 1});
    }
    // libjpeg only borrows the script, so the pointer is taken after the last push_back, which
    // could move the array, and the vector has to live until compression finishes.
    cinfo.scan_info = script.data();
    cinfo.num_scans = static_cast<int>(script.size());
  }
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width));
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < width; ++x) {
      row[x] = static_cast<JSAMPLE>((x * 7 + static_cast<int>(cinfo.next_scanline) * 3) & 0xFF);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  // Finishing flushes the last bytes and sets the final buffer and size, so both are read only
  // afterwards. Destroying the compressor does not release that buffer.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

Bytes withJpegSize(Bytes jpeg, int width, int height) {
  // The frame header (SOF0 to SOF2): marker, length (2), precision (1), height (2), width (2).
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  throw std::logic_error("no frame header");
}

Bytes withPngSize(Bytes png, std::uint32_t width, std::uint32_t height) {
  // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4), 5 more bytes, CRC.
  auto put = [&](std::size_t at, std::uint32_t value) {
    // Big-endian: 65500 is written as 00 00 FF DC.
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  };
  put(16, width);
  put(20, height);
  // The checksum covers the chunk type and its 13 data bytes, 17 from offset 12, and so ends right
  // before offset 29. It must follow both size changes, or a decoder would stop at the checksum
  // instead of looking at the size.
  put(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

}  // namespace imagefiles
