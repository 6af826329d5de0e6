// The arithmetic of a whole-page render, the loop comparison and the refusal of bad jobs.

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/RenderPlan.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using nlohmann::json;
using pagevideo::PageVideoRenderer;
namespace plan = pagevideo::plan;

TEST(RenderPlan, FrameCounts) {
  struct Row {
    double durationMs;
    std::int64_t fps;
    std::optional<std::int64_t> frames;
  };
  const Row rows[] = {
      {2500, 1, 3},  // 2.5 rounds away from zero
      {2400, 1, 2},
      {10, 30, 1},  // never 0
      {10000, 30, 300},
      {std::numeric_limits<double>::infinity(), 30, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), 30, std::nullopt},
      {1e15, 240, std::nullopt},  // beyond a day of video
  };
  for (const auto& row : rows) {
    EXPECT_EQ(plan::frameCount(row.durationMs, row.fps), row.frames) << row.durationMs;
  }
}

TEST(RenderPlan, RepliesAndSections) {
  // The limit 3 counts array places, not numbers found. In the second reply "x" is skipped and
  // 6000 still taken, but the 1 in the fourth place is out of reach, so two values come back.
  EXPECT_EQ(plan::leadingNumbers(json::array({2500, -1, 0, ""}), 3),
            (std::vector<double>{2500, -1, 0}));
  EXPECT_EQ(plan::leadingNumbers(json::array({8000, "x", 6000, 1}), 3),
            (std::vector<double>{8000, 6000}));
  // A reply that is no array, null included, yields an empty list instead of throwing.
  EXPECT_TRUE(plan::leadingNumbers(json::object(), 3).empty());
  EXPECT_TRUE(plan::leadingNumbers(json(), 3).empty());

  using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // Ranges are half open, so each end is the next start and no frame is lost or doubled. The last
  // one takes the remainder: 33, 33 and 34 frames.
  EXPECT_EQ(plan::sections(0, 100, 3), (Ranges{{0, 33}, {33, 66}, {66, 100}}));
  // The second argument is a number of frames, not an end: 240 frames from 60 on end at 300.
  EXPECT_EQ(plan::sections(60, 240, 4), (Ranges{{60, 120}, {120, 180}, {180, 240}, {240, 300}}));
  // Sections only with two pages or more, each with a second of frames at the least.
  EXPECT_TRUE(plan::sectionsPay(2, 60, 30));
  // Two pages at 30 fps need 2 × 30 = 60 frames; 59 is one short.
  EXPECT_FALSE(plan::sectionsPay(2, 59, 30));
  EXPECT_FALSE(plan::sectionsPay(1, 600, 30));
  EXPECT_FALSE(plan::sectionsPay(0, 600, 30));

  EXPECT_EQ(plan::sectionFile("/v/key.teil", 1, 0), std::filesystem::path("/v/key.teil1-0.mp4"));
  EXPECT_EQ(plan::sectionFile("/v/klein.mp4", 0, 2), std::filesystem::path("/v/klein.teil0-2.mp4"));
}

TEST(LoopTexts, MatchWithinHalfAFrame) {
  struct Row {
    const char* a;
    const char* b;
    std::int64_t fps;
    bool match;
  };
  // Half a frame is about 0.0167 s at 30 fps and 0.0083 s at 60, so a difference of 0.01 s matches
  // only at the former. Empty parts between commas are dropped, but "nan" is not: otherwise
  // "nan,1,2" would equal "1,2".
  const Row rows[] = {
      {"2.5000,12.0000", "2.5100,12.0000", 30, true},
      {"2.5000,12.0000", "2.5100,12.0000", 60, false},
      {"2.5,12", "2.5000,12.0000", 30, true},
      {"1.0000,10.0000", "1.0100,9.9900", 30, true},
      {"1,2,3", "1,2", 30, false},
      {"", "", 30, false},
      {"nan,1", "nan,1", 30, false},
      {"nan,1,2", "1,2", 30, false},
      {",1,,2,", "1,2", 30, true},
      {"1,2", "1,2", 0, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(PageVideoRenderer::loopsMatch(row.a, row.b, row.fps), row.match)
        << row.a << " / " << row.b << " @" << row.fps;
  }
}

// A job that passes the checks, so each row below is refused for its own change alone.
PageVideoRenderer::Job job() {
  PageVideoRenderer::Job j;
  j.width = 320;
  j.height = 180;
  j.fps = 10;
  j.pages = json::array({json::object()});
  return j;
}

TEST(RenderJobs, BadInputIsRefusedBeforeAnythingOpens) {
  struct Row {
    const char* what;
    // Takes the pause beside the job because it belongs to the renderer's settings.
    std::function<void(PageVideoRenderer::Job&, double&)> change;
    std::string text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Row rows[] = {
      {"fps 0", [](auto& j, auto&) { j.fps = 0; }, "Bildrate 0 nicht möglich (1 bis 240)"},
      {"fps 1000", [](auto& j, auto&) { j.fps = 1000; }, "Bildrate 1000 nicht möglich (1 bis 240)"},
      {"odd width", [](auto& j, auto&) { j.width = 321; }, "Videogröße 321×180 nicht möglich"},
      {"huge", [](auto& j, auto&) { j.width = j.height = 1LL << 40; },
       "Videogröße 1099511627776×1099511627776 nicht möglich"},
      {"negative", [](auto& j, auto&) { j.height = -180; }, "Videogröße 320×-180 nicht möglich"},
      {"extra too big",
       [](auto& j, auto&) {
         // Both sides are even, so only exceeding the 320×180 main picture can refuse it.
         j.extra.push_back({640, 360, "/tmp/x.mp4"});
       },
       "Zusatzvideo 640×360 nicht möglich"},
      {"extra odd",
       [](auto& j, auto&) {
         // Fits inside the main picture; the odd width alone is at fault.
         j.extra.push_back({161, 90, "/tmp/x.mp4"});
       },
       "Zusatzvideo 161×90 nicht möglich"},
      {"clip reversed", [](auto& j, auto&) { j.clip = std::make_pair(3.0, 1.0); },
       "Ausschnitt ungültig"},
      {"clip nan", [nan](auto& j, auto&) { j.clip = std::make_pair(nan, 1.0); },
       "Ausschnitt ungültig"},
      {"clip negative", [](auto& j, auto&) { j.clip = std::make_pair(-1.0, 1.0); },
       "Ausschnitt ungültig"},
      {"breath nan", [nan](auto&, auto& b) { b = nan; }, "Pause je Bild ungültig"},
      {"breath huge", [](auto&, auto& b) { b = 1e12; }, "Pause je Bild ungültig"},
  };
  testsupport::TempDir dir;
  for (const auto& row : rows) {
    PageVideoRenderer renderer;
    auto j = job();
    double breath = 0;
    row.change(j, breath);
    renderer.settings().breath = breath;
    // Stays in place when nothing is thrown, so an accepted bad job fails the comparison below
    // with a readable text.
    std::string text = "kein Fehler";
    try {
      testsupport::runTask(renderer.render(j, "http://127.0.0.1:9/", dir / "out.teil"));
    } catch (const PageVideoRenderer::Failure& f) {
      text = f.description();
    }
    EXPECT_EQ(text, row.text) << row.what;
    EXPECT_EQ(renderer.mainPage(), nullptr) << row.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.teil")) << row.what;
  }
  // A sound job passes.
  EXPECT_NO_THROW(PageVideoRenderer::checkJob(job(), 0.05));
}

}  // namespace
