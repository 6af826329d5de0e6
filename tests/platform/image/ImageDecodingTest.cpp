#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "ImageFiles.h"
#include "platform/image/ImageDecoding.h"

using platform::image::decodeImage;
using platform::image::Image;
using platform::image::ImageError;

namespace {

Image gradient(int width, int height) {
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  for (std::size_t i = 0; i < image.rgb.size(); ++i) image.rgb[i] = static_cast<std::uint8_t>(i);
  return image;
}

// The error text decodeImage throws for the bytes, or "" when they decode.
std::string errorOf(const imagefiles::Bytes& bytes) {
  try {
    decodeImage(bytes);
  } catch (const ImageError& e) {
    return e.what();
  }
  return "";
}

// In a death-test child: limits the address space to 100 MB above what the process uses,
// decodes, prints the error and exits with 0 when it was the out-of-memory one.
[[noreturn]] void decodeWithLittleMemory(const imagefiles::Bytes& bytes) {
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + (rlim_t{100} << 20);
  const rlimit r{limit, limit};
  setrlimit(RLIMIT_AS, &r);
  const std::string error = errorOf(bytes);
  std::fprintf(stderr, "%s\n", error.c_str());
  std::exit(error.find("zu wenig Speicher") != std::string::npos ? 0 : 1);
}

}  // namespace

TEST(ImageDecoding, DecodesJpegAndPngToRgb) {
  const Image image = gradient(16, 8);
  const Image png = decodeImage(imagefiles::pngBytes(image));
  EXPECT_EQ(png.width, 16);
  EXPECT_EQ(png.height, 8);
  EXPECT_EQ(png.rgb, image.rgb);
  const Image jpeg = decodeImage(imagefiles::jpegBytes(image, 100));
  EXPECT_EQ(jpeg.width, 16);
  ASSERT_EQ(jpeg.rgb.size(), image.rgb.size());
  EXPECT_EQ(errorOf({'G', 'I', 'F', '8', '9', 'a', 0, 0}), "weder JPEG noch PNG");
}

// A header may claim any size; the pixels must not be allocated for it. The JPEG case is an
// 852-byte file saying 65500 × 65500 (12.9 GB as RGB), the first PNG one a size whose byte
// count wraps in 32 bits.
TEST(ImageDecoding, RefusesSizesAboveTheLimitBeforeTakingMemory) {
  const auto jpeg = imagefiles::jpegBytes(gradient(16, 16));
  const auto png = imagefiles::pngBytes(gradient(16, 16));
  struct Case {
    const char* name;
    imagefiles::Bytes bytes;
  };
  const Case cases[] = {
      {"JPEG 65500 × 65500", imagefiles::withJpegSize(jpeg, 65500, 65500)},
      {"JPEG 11000 × 11000 (121 MP)", imagefiles::withJpegSize(jpeg, 11000, 11000)},
      {"PNG 65500 × 65500", imagefiles::withPngSize(png, 65500, 65500)},
      {"PNG 40000 × 1000 (one side)", imagefiles::withPngSize(png, 40000, 1000)},
      {"PNG 16385 × 1", imagefiles::withPngSize(png, 16385, 1)},
  };
  for (const Case& c : cases) {
    const std::string error = errorOf(c.bytes);
    EXPECT_NE(error.find("zu groß"), std::string::npos) << c.name << ": " << error;
  }
  // At the limit a real file decodes.
  EXPECT_EQ(errorOf(imagefiles::pngBytes(gradient(16384, 2))), "");
}

// Without a gamma chunk 16-bit samples are sRGB like 8-bit ones: stored 50 % grey stays 50 %.
TEST(ImageDecoding, Reads16BitPngSamplesAsSrgb) {
  const Image image = decodeImage(imagefiles::grey16Png(4, 2, 32768));
  ASSERT_EQ(image.rgb.size(), 4u * 2 * 3);
  for (std::uint8_t v : image.rgb) EXPECT_NEAR(v, 128, 1);
}

TEST(ImageDecoding, StopsProgressiveJpegsWithMoreThan500Scans) {
  EXPECT_EQ(errorOf(imagefiles::progressiveJpeg(64, 64, false)), "");
  const std::string error = errorOf(imagefiles::progressiveJpeg(64, 64, true));
  EXPECT_NE(error.find("JPEG nicht lesbar"), std::string::npos) << error;
}

// Memory running out while decoding is the decoder's own error, not std::bad_alloc. The child
// process gets an address-space limit just above what it uses; a 10000 × 10000 PNG header is
// within the size limit but needs 400 MB.
TEST(ImageDecoding, RunningOutOfMemoryIsAnImageError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#endif
  const auto png = imagefiles::withPngSize(imagefiles::pngBytes(gradient(16, 16)), 10000, 10000);
  EXPECT_EXIT(decodeWithLittleMemory(png), ::testing::ExitedWithCode(0), "zu wenig Speicher");
}
