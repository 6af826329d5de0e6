// The arithmetic of patching an older page video: sampled frames, the patch box, its limits,
// the seam check, section files, progress and the notes.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FailureText.h"
#include "PatcherFixture.h"
#include "pagevideo/render/JobDownload.h"
#include "pagevideo/render/PagePatcher.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/PatchPlan.h"
#include "pagevideo/render/RenderPlan.h"
#include "pagevideo/render/WriterSettings.h"
#include "support/RunTask.h"

namespace {

using nlohmann::json;
using pagevideo::Box;
using pagevideo::PagePatcher;
using pagevideo::PageVideoRenderer;
using platform::media::PixelFormat;
using platform::media::VideoFrame;
namespace patch = pagevideo::patch;

// A grey frame.
VideoFrame grey(int width, int height, std::uint8_t value = 100) {
  auto f = VideoFrame::make(PixelFormat::bgra, width, height);
  std::fill(f.bgra.begin(), f.bgra.end(), value);
  return f;
}

void shift(VideoFrame& f, int x, int y, int channel, int by) {
  f.row(y)[std::size_t(x) * 4 + std::size_t(channel)] += std::uint8_t(by);
}

TEST(PatchPlan, SampledFramesAndVisits) {
  struct Row {
    std::int64_t frames, intro;
    std::vector<std::int64_t> at;
  };
  const Row rows[] = {
      {300, 60, {0, 30, 120, 180, 240}},
      {300, 0, {0, 75, 150, 225}},
      {1, 0, {0}},       // a page shorter than 1.5 frames
      {10, 40, {0, 9}},  // an intro longer than the video: kept within the frames
      {31, 0, {0, 7, 15, 23}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(patch::sampleFrames(row.frames, row.intro), row.at) << row.frames << " " << row.intro;
  }
  EXPECT_EQ(patch::visitStep(30), 3);
  EXPECT_EQ(patch::visitStep(25), 2);
  EXPECT_EQ(patch::visitStep(60), 6);
  EXPECT_EQ(patch::visitStep(9), 1);
}

TEST(PatchPlan, RectsBecomeBoxesAndJoin) {
  struct Row {
    json reply;
    double scale;
    std::optional<Box> box;
  };
  const Row rows[] = {
      {json::array({10.2, 5.0, 100.5, 20.25}), 2, Box{20, 10, 202, 41}},
      {json::array({10.2, "x", 5.0, 100.5, 20.25}), 2, Box{20, 10, 202, 41}},  // numbers count
      {json::array({1, 2, 3}), 1, std::nullopt},
      {json::array({0, 0, 0, 0}), 1, std::nullopt},  // nothing visible
      {json(nullptr), 1, std::nullopt},
      {json::array({1e300, 0, 10, 10}), 1, std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(patch::boxOfRect(row.reply, row.scale), row.box) << row.reply;

  EXPECT_EQ(Box::unite(std::nullopt, Box{1, 2, 3, 4}), (Box{1, 2, 3, 4}));
  EXPECT_EQ(Box::unite(Box{1, 2, 3, 4}, std::nullopt), (Box{1, 2, 3, 4}));
  EXPECT_EQ(Box::unite(Box{10, 10, 5, 5}, Box{0, 12, 4, 10}), (Box{0, 10, 15, 12}));
  EXPECT_EQ(Box::unite(std::nullopt, std::nullopt), std::nullopt);
}

TEST(PatchPlan, PatchBoxAndItsLimits) {
  EXPECT_EQ(patch::margin(2), 24);
  EXPECT_EQ(patch::margin(1), 12);
  struct Row {
    Box u;
    std::int64_t m, width, height;
    Box box;
  };
  const Row rows[] = {
      {{101, 51, 200, 100}, 24, 3840, 2160, {76, 26, 250, 150}},
      {{5, 3, 20, 20}, 12, 320, 180, {0, 0, 38, 36}},         // cut at the left and top
      {{300, 170, 15, 9}, 12, 320, 180, {288, 158, 32, 22}},  // cut at the right and bottom
  };
  for (const auto& row : rows) {
    EXPECT_EQ(patch::patchBox(row.u, row.m, row.width, row.height), row.box) << row.u.x;
  }
  EXPECT_TRUE(patch::areaTooLarge({0, 0, 1920, 648}, 1920, 1080));  // exactly 60 %
  EXPECT_FALSE(patch::areaTooLarge({0, 0, 1920, 646}, 1920, 1080));
  EXPECT_TRUE(patch::areaTooLarge({0, 0, 0, 10}, 1920, 1080));
  EXPECT_FALSE(patch::outsideTooMany(414, 1920, 1080));  // the limit is 414.72
  EXPECT_TRUE(patch::outsideTooMany(415, 1920, 1080));

  const Box outer = patch::seamOuter({0, 0, 100, 100}, 1920, 1080);
  EXPECT_EQ(outer, (Box{0, 0, 108, 108}));
  EXPECT_EQ(patch::ringPixels(outer, {0, 0, 100, 100}), 1664);
  EXPECT_EQ(patch::seamOuter({1900, 1070, 20, 10}, 1920, 1080), (Box{1892, 1062, 28, 18}));
}

TEST(PatchPlan, OutsideCountSkipsThePatchAndCountsFromEleven) {
  auto a = grey(40, 30);
  auto b = grey(40, 30);
  shift(b, 1, 1, 0, 10);    // outside, 10: not counted
  shift(b, 2, 1, 1, 11);    // outside, 11: counted
  shift(b, 3, 2, 2, 200);   // outside: counted
  shift(b, 15, 15, 0, 90);  // inside the patch: not counted
  EXPECT_EQ(patch::outsideCount(a, b, {10, 10, 10, 10}), 2);
}

TEST(PatchPlan, RingDiffAndSeamAcceptance) {
  const Box outer{2, 2, 20, 20};
  const Box box{6, 6, 12, 12};
  const std::int64_t ring = patch::ringPixels(outer, box);
  ASSERT_EQ(ring, 256);
  auto older = grey(30, 30);
  {
    auto newer = grey(30, 30);
    shift(newer, 2, 2, 0, 25);    // a point
    shift(newer, 3, 2, 1, 24);    // no point
    shift(newer, 10, 10, 2, 90);  // inside the box: not looked at
    shift(newer, 0, 0, 2, 90);    // outside outer: not looked at
    const auto d = PagePatcher::ringDiff(older, newer, outer, box);
    EXPECT_EQ(d.points, 1);
    EXPECT_DOUBLE_EQ(d.mean, 49.0 / (3.0 * 256.0));
  }
  struct Row {
    double mean;
    std::int64_t points;
    bool accepted;
  };
  const Row rows[] = {{5.0, 0, true}, {5.01, 0, false}, {0, 2, true}, {0, 3, false}};
  for (const auto& row : rows) {
    EXPECT_EQ(patch::seamAccepted({row.points, row.mean}, ring), row.accepted)
        << row.mean << " " << row.points;
  }
  // A ring without pixels: nothing differs.
  const auto empty = PagePatcher::ringDiff(older, grey(30, 30, 0), box, box);
  EXPECT_EQ(empty.points, 0);
  EXPECT_EQ(empty.mean, 0.0);
  EXPECT_TRUE(patch::seamAccepted(empty, 0));
}

TEST(PatchPlan, SectionsAndTheirFiles) {
  const auto ranges = pagevideo::plan::sections(0, 200, 3);
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected{{0, 66}, {66, 133}, {133, 200}};
  EXPECT_EQ(ranges, expected);
  EXPECT_EQ(patch::sectionFile("/x/key.teil", 2), "/x/key.flick2.mp4");
}

TEST(PatchPlan, ProgressSumsTheSections) {
  pagevideotest::PatcherFixture patching;
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  patching.settings.onProgress = [&](std::int64_t done, std::int64_t total) {
    seen.emplace_back(done, total);
  };
  std::vector<std::int64_t> counts(3, 0);
  // Three sections of 34, 33 and 33 frames advancing in turns.
  std::int64_t done[3] = {0, 0, 0};
  const std::int64_t sizes[3] = {34, 33, 33};
  for (int round = 0; round < 34; ++round) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (done[i] < sizes[i]) patching.patcher.patchTick(++done[i], counts, i, 30, 100);
    }
  }
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected{
      {30, 100}, {60, 100}, {90, 100}, {100, 100}};
  EXPECT_EQ(seen, expected);
}

TEST(PatchPlan, WholeFramesAndNotes) {
  PagePatcher::WholeCount whole;
  for (int i = 0; i < 25; ++i) PagePatcher::countWhole(whole, 100, i, 1, 0);
  EXPECT_EQ(whole.n, 25);  // 4 × 25 is not above 100
  EXPECT_EQ(pagevideotest::failureText([&] { PagePatcher::countWhole(whole, 100, 77, 6.25, 3); }),
            "Kante sichtbar bei 26 Bildern, zuletzt Bild 77 (6.2, 3 Punkte)");

  EXPECT_EQ(patch::refusalNote("Fläche zu groß", 12.4),
            "ganz: Fläche zu groß (Flick-Versuch 12 s)");
  EXPECT_EQ(patch::refusalNote("Fläche zu groß", 12.5),
            "ganz: Fläche zu groß (Flick-Versuch 13 s)");
  EXPECT_EQ(patch::note({0, 0, 480, 518}, 1920, 1080, 3, 40),
            "geflickt: 12 % der Fläche, 3 Bilder ganz, 40 standen still");
  EXPECT_EQ(patch::note({0, 0, 192, 108}, 1920, 1080, 0, 0), "geflickt: 1 % der Fläche");
}

TEST(PatchPlan, OldVideoCap) {
  PageVideoRenderer::Job job;
  job.width = 320;
  job.height = 180;
  job.fps = 10;
  EXPECT_EQ(patch::oldVideoCap(job, "0.0000,10.0000"), 16u * 1024 * 1024);  // the floor
  EXPECT_EQ(patch::oldVideoCap(job, "kaputt"), 16u * 1024 * 1024);
  job.width = 3840;
  job.height = 2160;
  job.fps = 60;
  const double rate = double(pagevideo::h264Bitrate(3840, 2160, 60));
  EXPECT_EQ(patch::oldVideoCap(job, "2.0000,298.0000"), std::uint64_t(2 * rate / 8 * 300));
  // However long the server says the old video is, never past the ceiling.
  EXPECT_EQ(patch::oldVideoCap(job, "2.0000,86398.0000"), pagevideo::kDownloadCeiling);
}

// An old video far longer than the job's own is refused before it is fetched: more than twice
// the job's seconds and 5 s more.
TEST(PatchPlan, OldVideoTooLong) {
  PageVideoRenderer::Job job;
  job.seconds = 2;
  const std::vector<std::pair<std::string, bool>> rows = {
      {"0.0000,2.0000", false},     {"1.0000,8.0000", false}, {"1.0000,8.0001", true},
      {"0.0000,100000.0000", true}, {"kaputt", false},
  };
  for (const auto& [loop, tooLong] : rows) EXPECT_EQ(patch::oldVideoTooLong(job, loop), tooLong);
  job.seconds = 0;  // no length given: no such bound
  EXPECT_FALSE(patch::oldVideoTooLong(job, "0.0000,100000.0000"));
}

// The area check on two samplings of a 320 × 180 page: a block box in each, shots that are
// grey everywhere but where a row says.
// A patch is left out where it cannot beat the whole render: a page shorter than the shortest
// worth patching, or a patch box of half the frame or more.
TEST(PatchPlan, WhereAPatchWillNotPay) {
  EXPECT_EQ(patch::wontPay(9.96, 10), "Flicken lohnt nicht: Seite 10.0 s kürzer als 10 s");
  EXPECT_EQ(patch::wontPay(4, 10), "Flicken lohnt nicht: Seite 4.0 s kürzer als 10 s");
  EXPECT_EQ(patch::wontPay(10, 10), std::nullopt);
  EXPECT_EQ(patch::wontPay(2, 0), std::nullopt);
  EXPECT_EQ(patch::wontPay(Box{0, 0, 1920, 538}, 1920, 1080), std::nullopt);
  EXPECT_EQ(patch::wontPay(Box{0, 0, 1920, 540}, 1920, 1080),
            "Flicken lohnt nicht: 50 % der Fläche neu");
}

TEST(PatchPlan, AreaCheck) {
  using Sampled = PagePatcher::Sampled;
  PageVideoRenderer::Job job;
  job.width = 320;
  job.height = 180;
  job.fps = 10;
  auto shots = [](int differing) {
    std::vector<std::shared_ptr<const VideoFrame>> list;
    for (int k = 0; k < 2; ++k) {
      auto f = std::make_shared<VideoFrame>(grey(320, 180));
      for (int i = 0; i < differing && k == 1; ++i) shift(*f, i, 170, 1, 40);  // outside
      shift(*f, 100, 60, 0, 90);  // inside the patch box
      list.push_back(f);
    }
    return list;
  };
  const Sampled older{"0.0000,2.0000", 20, Box{90, 50, 40, 20}, {0, 5, 10, 15}, shots(0)};
  struct Row {
    std::string name;
    std::function<void(Sampled&)> change;
    std::string failure;
  };
  const std::vector<Row> rows = {
      {"passt", [](Sampled&) {}, "kein Fehler"},
      {"11 außen", [&](Sampled& s) { s.shots = shots(11); }, "kein Fehler"},
      {"12 außen", [&](Sampled& s) { s.shots = shots(12); }, "außerhalb anders (12 Bildpunkte)"},
      {"Schleife", [](Sampled& s) { s.loop = "0.0000,2.1000"; },
       "Schleife neu 0.0000,2.1000 ≠ 0.0000,2.0000"},
      {"Bilder", [](Sampled& s) { s.frames = 21; }, "Schleife neu 0.0000,2.0000 ≠ 0.0000,2.0000"},
      {"unsichtbar", [](Sampled& s) { s.box.reset(); }, "kein Fehler"},
      {"zu groß",
       [](Sampled& s) {
         s.box = Box{0, 0, 300, 120};
       },
       "Fläche zu groß"},
      {"Stichproben",
       [](Sampled& s) {
         s.at = {0, 4, 10, 15};
       },
       "Stichproben ungleich"},
  };
  for (const auto& row : rows) {
    Sampled newer = older;
    newer.shots = shots(0);
    row.change(newer);
    EXPECT_EQ(pagevideotest::failureText([&] {
                pagevideotest::PatcherFixture patching;
                testsupport::runTask(
                    patching.patcher.checkPatchArea(job, "0.0000,2.0000", older, newer, 1.0));
              }),
              row.failure)
        << row.name;
  }
  // Neither sampling saw the blocks.
  Sampled unseen = older;
  unseen.box.reset();
  EXPECT_EQ(pagevideotest::failureText([&] {
              pagevideotest::PatcherFixture patching;
              testsupport::runTask(
                  patching.patcher.checkPatchArea(job, "0.0000,2.0000", unseen, unseen, 1));
            }),
            "Blöcke unsichtbar");
  // The patch box around both boxes, its ring, and the ring's pixels.
  Sampled newer = older;
  newer.box = Box{100, 40, 50, 20};
  pagevideotest::PatcherFixture patching;
  const auto area = testsupport::runTask(
      patching.patcher.checkPatchArea(job, "0.0000,2.0000", older, newer, 1.0));
  EXPECT_EQ(area.box, (Box{78, 28, 84, 54}));
  EXPECT_EQ(area.outer, (Box{70, 20, 100, 70}));
  EXPECT_EQ(area.ringPixels, 100 * 70 - 84 * 54);
}

}  // namespace
