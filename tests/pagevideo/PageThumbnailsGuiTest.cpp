// Page thumbnails rendered by real film pages under Xvfb: queued, written, cached, paused and
// failed.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "core/Log.h"
#include "pagevideo/render/PageThumbnails.h"
#include "platform/image/ImageDecoding.h"
#include "support/FakeServer.h"
#include "support/FilmPageFixture.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pagevideo::PageThumbnails;
namespace fs = std::filesystem;

// Drives real page renders against a local fake server and checks what becomes of each thumbnail
// request. A request returns null until its picture is in memory: first a worker looks for a file,
// then the page waits in a queue, is rendered, written as a JPEG and announced through onChange.
// Since that work needs the GTK main loop, the tests turn the loop until a condition holds and
// only then check the results. Pages with the same layout and ratio share one key, which names the
// file and indexes the memory, queue and failure records.
server::Sequence::Page page(const std::string& id, const std::string& colour) {
  server::Sequence::Page p;
  p.id = id;
  p.name = "Seite " + id;
  p.raw = {{"id", id},
           {"layout",
            {{"background", colour},
             {"blocks", {{{"id", "a"}, {"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}}}}}};
  return p;
}

bool runUntil(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = testsupport::kPatience) {
  return testsupport::runLoopUntil(done, timeout);
}

// Member order matters: the log and the thumbnails take the folder's path when constructed, so
// folder_ must come first, and it is destroyed last.
class PageThumbnailsGui : public testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }
  void SetUp() override {
    testsupport::addFilmPages(server_);
    thumbs_.readinessInterval = 5ms;
    // A busy machine may take longer than the renderer's half minute to load a page.
    thumbs_.loadLimit = testsupport::kPatience;
    thumbs_.onChange = [this] { ++changes_; };
  }
  // Counts loads of the film page, which tells a fresh render from a picture read back from disk.
  std::size_t filmLoads() const { return server_.requestsTo("GET", "/player/film.html").size(); }

  testsupport::TempDir folder_;
  testsupport::FakeServer server_;
  core::Log log_{folder_.path() / "log"};
  PageThumbnails thumbs_{folder_.path(), log_};
  int changes_ = 0;
};

TEST_F(PageThumbnailsGui, RendersWritesAndCachesAJpeg) {
  auto green = page("1", "#00ff00");
  const double ratio = 16.0 / 9.0;
  EXPECT_EQ(thumbs_.image(green, server_.base(), ratio), nullptr);
  EXPECT_EQ(thumbs_.image(green, server_.base(), ratio), nullptr);  // queued once
  ASSERT_TRUE(runUntil([&] { return changes_ == 1 && !thumbs_.busy; }));
  EXPECT_EQ(filmLoads(), 1u);

  auto file = thumbs_.dir / (PageThumbnails::key(green.raw, ratio) + ".jpg");
  ASSERT_TRUE(fs::exists(file));
  auto picture = thumbs_.image(green, server_.base(), ratio);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 480);
  // Row 200, column 300 at three bytes per pixel is offset (200 * 480 + 300) * 3 = 288900. The
  // colour limits leave room for JPEG loss.
  EXPECT_EQ(picture->height, 270);
  // The page's green background, away from its one block.
  const auto* px = picture->rgb.data() + (std::size_t(200) * 480 + 300) * 3;
  EXPECT_LT(px[0], 30);
  EXPECT_GT(px[1], 220);
  EXPECT_LT(px[2], 30);

  // Another run finds the file without rendering.
  PageThumbnails again(folder_.path(), log_);
  bool read = false;
  again.onChange = [&] { read = true; };
  EXPECT_EQ(again.image(green, server_.base(), ratio), nullptr);  // read on a worker
  ASSERT_TRUE(runUntil([&] { return read; }));
  auto loaded = again.image(green, server_.base(), ratio);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->height, 270);
  EXPECT_FALSE(again.busy);
  EXPECT_EQ(filmLoads(), 1u);
}

TEST_F(PageThumbnailsGui, PausedRequestsQueueAndRenderInOrderAfterwards) {
  // Set before the first request, so that nothing can start rendering; looking for existing files
  // goes on during a pause.
  thumbs_.paused = true;
  auto a = page("a", "#ff0000"), b = page("b", "#0000ff");
  EXPECT_EQ(thumbs_.image(a, server_.base(), 1.0), nullptr);
  EXPECT_EQ(thumbs_.image(b, server_.base(), 1.0), nullptr);
  ASSERT_TRUE(runUntil([&] { return thumbs_.reading.empty(); }));  // no file for either
  EXPECT_FALSE(thumbs_.busy);
  EXPECT_EQ(thumbs_.queue.size(), 2u);

  std::vector<std::string> order;
  // Replaces the fixture's counter, so changes_ does not move from here on. Each key is noted the
  // first time it is found in memory, which gives the order in which the pictures were finished.
  thumbs_.onChange = [&] {
    for (const auto* p : {&a, &b}) {
      auto k = PageThumbnails::key(p->raw, 1.0);
      if (thumbs_.memory.count(k) && std::find(order.begin(), order.end(), k) == order.end()) {
        order.push_back(k);
      }
    }
  };
  thumbs_.paused = false;
  thumbs_.pump();
  ASSERT_TRUE(runUntil([&] { return order.size() == 2 && !thumbs_.busy; }));
  EXPECT_EQ(order, (std::vector<std::string>{PageThumbnails::key(a.raw, 1.0),
                                             PageThumbnails::key(b.raw, 1.0)}));
  EXPECT_EQ(thumbs_.memory.at(order[0])->height, 480);
}

TEST_F(PageThumbnailsGui, AFailedPageIsLoggedOnceAndNeverTriedAgain) {
  auto p = page("kaputt", "#ffffff");
  const std::string never = server_.base() + "/never-ready/";
  thumbs_.readinessInterval = 1ms;
  EXPECT_EQ(thumbs_.image(p, never, 1.5), nullptr);
  // A failed page announces no change, so the wait watches the reads and the renderer instead of
  // changes_.
  ASSERT_TRUE(runUntil([&] { return thumbs_.reading.empty() && !thumbs_.busy; }));
  EXPECT_EQ(thumbs_.failed.count(PageThumbnails::key(p.raw, 1.5)), 1u);
  EXPECT_TRUE(thumbs_.queued.empty());
  EXPECT_EQ(changes_, 0);

  // Checked without turning the loop again: the recorded failure must stop the request within the
  // call itself.
  EXPECT_EQ(thumbs_.image(p, never, 1.5), nullptr);
  EXPECT_FALSE(thumbs_.busy);
  EXPECT_TRUE(thumbs_.queue.empty());

  log_.flush(2s);
  auto entries = log_.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().text, "Vorschaubild „Seite kaputt“: Filmseite nicht bereit");
  EXPECT_EQ(entries.back().level, core::Log::Level::warn);
}

TEST_F(PageThumbnailsGui, AFailedWriteIsLoggedOnceAndThePictureStillShows) {
  // A folder where each thumbnail's file name is taken by a folder: every write fails.
  auto a = page("a", "#ff0000"), b = page("b", "#0000ff");
  // The ratio must be the 1.0 used in the requests below, or the folders would bear other names
  // and block nothing.
  for (const auto* p : {&a, &b})
    fs::create_directory(thumbs_.dir / (PageThumbnails::key(p->raw, 1.0) + ".jpg"));
  EXPECT_EQ(thumbs_.image(a, server_.base(), 1.0), nullptr);
  EXPECT_EQ(thumbs_.image(b, server_.base(), 1.0), nullptr);
  // Both pictures are announced although neither could be saved; the calls below then get them
  // from memory.
  ASSERT_TRUE(runUntil([&] { return changes_ == 2 && !thumbs_.busy; }));
  EXPECT_NE(thumbs_.image(a, server_.base(), 1.0), nullptr);
  EXPECT_NE(thumbs_.image(b, server_.base(), 1.0), nullptr);

  log_.flush(2s);
  std::vector<std::string> warnings;
  for (const auto& e : log_.entries()) {
    if (e.text.starts_with("Vorschaubild")) warnings.push_back(e.text);
  }
  // Two writes failed but one line is expected, naming page a because it was requested first.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Vorschaubild „Seite a“ nicht gespeichert: ")) << warnings[0];
}

}  // namespace
