// Thumbnail keys, still sizes and the pruning of the thumbnail folder, without a web view.

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/Log.h"
#include "pagevideo/render/PageThumbnails.h"
#include "platform/image/JpegEncoding.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using nlohmann::json;
using pagevideo::PageThumbnails;
namespace fs = std::filesystem;

TEST(PageThumbnails, KeysFollowTheLayoutAndTheRatioAtThreeDecimals) {
  const json layout = {{"blocks", json::array({{{"id", "a"}, {"x", 1}}})}, {"background", "#fff"}};
  const json page = {{"id", "p1"}, {"layout", layout}};
  const json samePageElsewhere = {{"id", "p2"}, {"name", "Andere"}, {"layout", layout}};
  const json otherLayout = {{"layout", {{"background", "#000"}}}};
  const std::string k = PageThumbnails::key(page, 1.7777);

  EXPECT_EQ(k.size(), 20u);
  EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(PageThumbnails::key(page, 1.7778), k);              // both 1.778
  EXPECT_EQ(PageThumbnails::key(samePageElsewhere, 1.778), k);  // only layout and ratio count
  EXPECT_NE(PageThumbnails::key(page, 1.779), k);
  EXPECT_NE(PageThumbnails::key(otherLayout, 1.778), k);
  // Without a layout: JSON null and the ratio, shared by every such page.
  EXPECT_EQ(PageThumbnails::key({{"id", "x"}}, 1.5), PageThumbnails::key({{"id", "y"}}, 1.5));
  EXPECT_NE(PageThumbnails::key({{"id", "x"}}, 1.5), PageThumbnails::key({{"id", "x"}}, 1.25));
  // The digest of "null|1.500|mitte", so keys stay the same across runs.
  EXPECT_EQ(PageThumbnails::key(json::object(), 1.5), "a731c209165732abec49");
}

TEST(PageThumbnails, StillHeightFromTheRatio) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double ratio;
    std::int64_t height;
  };
  const Row rows[] = {
      {16.0 / 9.0, 270},   {9.0 / 16.0, 854}, {1.0, 480}, {0, 270},      {-2, 270},
      {std::nan(""), 270}, {inf, 2},          {1e9, 2},   {0.001, 4800}, {1e-300, 4800},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(PageThumbnails::stillHeight(row.ratio), row.height) << row.ratio;
  }
}

TEST(PageThumbnails, PruneKeepsTheNewest300JpegFiles) {
  testsupport::TempDir folder;
  core::Log log(folder.path() / "log");
  PageThumbnails thumbs(folder.path(), log);
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 301; ++i) {
    auto path = thumbs.dir / ("k" + std::to_string(i) + ".jpg");
    std::ofstream(path) << "x";
    // k0 is the oldest
    fs::last_write_time(path, now - std::chrono::hours(400 - i));
    thumbs.memory["k" + std::to_string(i)] = std::make_shared<platform::image::Image>();
  }
  std::ofstream(thumbs.dir / "alt.png") << "x";
  fs::last_write_time(thumbs.dir / "alt.png", now - std::chrono::hours(1000));

  thumbs.prune();
  EXPECT_FALSE(fs::exists(thumbs.dir / "k0.jpg"));
  EXPECT_TRUE(fs::exists(thumbs.dir / "k1.jpg"));
  EXPECT_TRUE(fs::exists(thumbs.dir / "k300.jpg"));
  EXPECT_TRUE(fs::exists(thumbs.dir / "alt.png"));
  EXPECT_EQ(thumbs.memory.count("k0"), 0u);
  EXPECT_EQ(thumbs.memory.size(), 300u);

  thumbs.prune();  // 300 left: nothing more goes
  EXPECT_TRUE(fs::exists(thumbs.dir / "k1.jpg"));
}

// A picture not in memory is never read while the caller waits: the file is read on a worker
// and announced; a file that does not decode leaves no picture and sends the page to be
// rendered anew.
TEST(PageThumbnails, FilesAreReadOffTheMainLoopAndBrokenOnesRenderedAnew) {
  testsupport::TempDir folder;
  core::Log log(folder.path() / "log");
  PageThumbnails thumbs(folder.path(), log);
  thumbs.paused = true;  // nothing renders here
  int changes = 0;
  thumbs.onChange = [&] { ++changes; };

  server::Sequence::Page good;
  good.id = "gut";
  good.raw = {{"id", "gut"}, {"layout", {{"background", "#00ff00"}}}};
  server::Sequence::Page broken = good;
  broken.id = "kaputt";
  broken.raw = {{"id", "kaputt"}, {"layout", {{"background", "#ff0000"}}}};

  platform::image::Image image{8, 6, std::vector<std::uint8_t>(8 * 6 * 3, 128)};
  auto jpeg = platform::image::encodeJPEG(image, 0.8);
  ASSERT_TRUE(jpeg);
  std::ofstream(thumbs.dir / (PageThumbnails::key(good.raw, 1.5) + ".jpg"), std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
  std::ofstream(thumbs.dir / (PageThumbnails::key(broken.raw, 1.5) + ".jpg")) << "kein JPEG";

  EXPECT_EQ(thumbs.image(good, "http://127.0.0.1:1/", 1.5), nullptr);
  EXPECT_EQ(thumbs.image(good, "http://127.0.0.1:1/", 1.5), nullptr);  // read once
  EXPECT_EQ(thumbs.image(broken, "http://127.0.0.1:1/", 1.5), nullptr);
  EXPECT_TRUE(thumbs.queue.empty());
  ASSERT_TRUE(testsupport::runLoopUntil([&] { return thumbs.reading.empty(); }));
  EXPECT_EQ(changes, 1);
  auto picture = thumbs.image(good, "http://127.0.0.1:1/", 1.5);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 8);
  EXPECT_EQ(thumbs.image(broken, "http://127.0.0.1:1/", 1.5), nullptr);
  ASSERT_EQ(thumbs.queue.size(), 1u);
  EXPECT_EQ(thumbs.queue.front().key, PageThumbnails::key(broken.raw, 1.5));
}

}  // namespace
