/*
 * Covers the texture's way out of the engine's mesh: extractTexture picks the image,
 * limitImageSize shrinks it and encodeJPEG turns it into bytes. Scaling is checked against exact
 * pixel values, JPEG only within a tolerance because it is lossy.
 */
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "models3d/TextureExport.h"

using namespace models3d;
using namespace models3d::PhotogrammetryCore;

TEST(TextureExport, LimitsTheLongerSideTo4096) {
  struct Case {
    int width, height;
    int expectedWidth, expectedHeight;
  };
  // The longer side sets the factor for both: 8192 × 2048 is halved, while 10000 × 1 would give a
  // height of 0.41 and is held at 1.
  const Case cases[] = {
      {8192, 2048, 4096, 1024},
      {4096, 100, 4096, 100},
      {10000, 1, 4096, 1},  // never 0 pixels
      {1, 9000, 1, 4096},
  };
  for (const Case& c : cases) {
    auto image = std::make_shared<const Image>(fixture::solidImage(c.width, c.height, 0x336699));
    auto limited = limitImageSize(image, 4096);
    EXPECT_EQ(limited->width, c.expectedWidth) << c.width << "×" << c.height;
    EXPECT_EQ(limited->height, c.expectedHeight) << c.width << "×" << c.height;
    if (c.width == c.expectedWidth && c.height == c.expectedHeight) {
      // Compares pointers, so an equal copy would fail.
      EXPECT_EQ(limited, image);  // unscaled: the very same image
    } else {
      EXPECT_EQ(fixture::pixel(*limited, 0, 0), 0x336699u);
    }
  }
}

TEST(TextureExport, ScalesDownByAveragingTheCoveredArea) {
  // Left half red, right half blue, with a one-pixel black-and-white check in the last row.
  Image image = fixture::solidImage(8, 4, 0xFF0000);
  fixture::paint(image, 4, 0, 8, 4, 0x0000FF);
  // Even columns are black and odd ones white, so each 2 × 2 block of the lower half holds one of
  // both.
  for (int x = 0; x < 8; ++x) fixture::paint(image, x, 3, x + 1, 4, x % 2 ? 0xFFFFFF : 0x000000);
  auto half = limitImageSize(std::make_shared<const Image>(image), 4);
  ASSERT_EQ(half->width, 4);
  ASSERT_EQ(half->height, 2);
  EXPECT_EQ(fixture::pixel(*half, 0, 0), 0xFF0000u);
  EXPECT_EQ(fixture::pixel(*half, 3, 0), 0x0000FFu);
  // Bottom row: half red or blue, a quarter white, a quarter black.
  EXPECT_EQ(fixture::pixel(*half, 0, 1), 0xBF4040u);

  // A factor that is not whole: 3 → 2 pixels, each output pixel covers 1.5 source pixels.
  Image three = fixture::solidImage(3, 1, 0x000000);
  fixture::paint(three, 0, 0, 1, 1, 0xF0F0F0);
  auto two = limitImageSize(std::make_shared<const Image>(three), 2);
  ASSERT_EQ(two->width, 2);
  EXPECT_EQ(fixture::pixel(*two, 0, 0), 0xA0A0A0u);  // (240 + 0.5 · 0) / 1.5
  // Covers half of the middle pixel and all of the last, both black.
  EXPECT_EQ(fixture::pixel(*two, 1, 0), 0x000000u);
}

TEST(TextureExport, EncodesAJpegThatDecodesBackToTheImage) {
  Image image = fixture::solidImage(64, 32, 0x20A040);
  // The colours meet at row 16, a multiple of JPEG's 8-pixel blocks, so no luminance block mixes
  // them.
  fixture::paint(image, 0, 16, 64, 32, 0xE0E0E0);
  const auto bytes = encodeJPEG(image, 0.9);
  ASSERT_TRUE(bytes);
  const Image back = fixture::decodeJPEG(*bytes);
  ASSERT_EQ(back.width, 64);
  ASSERT_EQ(back.height, 32);
  for (auto [x, y, rgb] : {std::tuple{10, 4, 0x20A040u}, std::tuple{50, 28, 0xE0E0E0u}}) {
    const std::uint32_t got = fixture::pixel(back, x, y);
    for (int shift : {16, 8, 0}) {
      EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((rgb >> shift) & 0xFF),
                  4);
    }
  }
  // An image without pixels gives no bytes.
  EXPECT_FALSE(encodeJPEG(Image{}, 0.9));
}

TEST(TextureExport, FindsTheFirstSubmeshBaseColourOrNothing) {
  Mesh mesh;
  EXPECT_EQ(extractTexture(mesh), nullptr);  // no submesh
  mesh.submeshes.emplace_back();
  EXPECT_EQ(extractTexture(mesh), nullptr);  // no material
  auto material = std::make_shared<Material>();
  mesh.submeshes[0].material = material;
  EXPECT_EQ(extractTexture(mesh), nullptr);  // no base colour
  // The mesh shares this material, so the change shows there without assigning it again.
  material->baseColor = std::make_shared<const Image>(fixture::solidImage(2, 2, 0));
  EXPECT_EQ(extractTexture(mesh), material->baseColor);
}
