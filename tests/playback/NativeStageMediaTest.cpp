#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "playback/NativeStage.h"
#include "playback/NumberedVideo.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using platform::media::Codec;
using playback::NativeStage;
using playback::PlanSeg;

constexpr int kFps = 30;

// Two numbered videos of 2 s each: a.mp4 (H.264, 1000…1059), b.mp4 (10-bit HEVC, 2000…2059).
class NativeStageMedia : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    stagetest::writeNumberedVideo(*dir_ / "a.mp4", Codec::h264, 320, 96, kFps, 60, 1000);
    stagetest::writeNumberedVideo(*dir_ / "b.mp4", Codec::hevc10, 320, 96, kFps, 60, 2000);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  struct Seen {
    int number;
    std::int64_t at;  // monotonic microseconds
  };

  platform::stage::PresentationOptions probe(bool sync) {
    platform::stage::PresentationOptions o;
    o.probeWidth = 320;
    o.probeHeight = 96;
    o.sync = sync;
    o.probe = [this](const platform::stage::ProbeFrame& f) {
      const int n = stagetest::readNumber(f);
      std::lock_guard lock(mutex_);
      seen_.push_back({n, g_get_monotonic_time()});
    };
    return o;
  }

  NativeStage::Resolve resolver() {
    return [](const std::string& file) -> std::optional<std::filesystem::path> {
      auto path = *dir_ / file;
      if (!std::filesystem::exists(path)) return std::nullopt;
      return path;
    };
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  // Runs the main loop until `enough` frames arrived or `timeout` passed.
  bool waitFrames(std::size_t enough, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count() < enough && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
    }
    return count() >= enough;
  }
  void runFor(std::chrono::milliseconds d) {
    const auto deadline = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
    }
  }

  // The least lateness of the 11 pictures after `mark`, in seconds, for a start whose
  // `startTime` was due at `showAt` (monotonic microseconds). A frame never shows before it is
  // due, and some show right then: the least lateness is about 0. A start that simply came
  // late would be late by all its preparation. The cycle of 2 s repeats, so lateness counts
  // modulo the cycle. The first picture (from before the start point) is left out.
  double leastLateness(std::size_t mark, std::int64_t showAt, double startTime) {
    auto got = seen();
    double least = 1e9;
    for (std::size_t i = mark + 1; i < mark + 12; ++i) {
      const double due = showAt / 1e6 + (got[i].number - 1000) / double(kFps) - startTime;
      least = std::min(least, std::remainder(got[i].at / 1e6 - due, 2.0));
    }
    return least;
  }

  static std::vector<int> numbers(int first, double from, double to) {
    std::vector<int> out;
    for (int i = int(std::lround(from * kFps)); i < int(std::lround(to * kFps)); ++i) {
      out.push_back(first + i);
    }
    return out;
  }

  static testsupport::TempDir* dir_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

testsupport::TempDir* NativeStageMedia::dir_ = nullptr;

// Every cut, the prefix's end and each loop wrap: no frame missing, repeated or black.
TEST_F(NativeStageMedia, CutsAndWrapsAreSeamlessAcrossCodecs) {
  NativeStage stage(probe(false));
  std::vector<PlanSeg> prefix = {{"a.mp4", 0, 0.5, 0, 0}};
  std::vector<PlanSeg> cycle = {{"a.mp4", 0, 1, 0, 0},
                                {"b.mp4", 0.5, 1.5, 1, 1},
                                {"a.mp4", 1, 2, 0, 2},
                                {"b.mp4", 1.5, 2, 1, 3}};
  testsupport::runTask(stage.play(prefix, cycle, resolver(), std::nullopt, true, 0));
  std::vector<int> expected = numbers(1000, 0, 0.5);
  std::vector<int> pass;
  for (auto part :
       {numbers(1000, 0, 1), numbers(2000, 0.5, 1.5), numbers(1000, 1, 2), numbers(2000, 1.5, 2)}) {
    pass.insert(pass.end(), part.begin(), part.end());
  }
  ASSERT_EQ(pass.size(), 105u);
  for (int wrap = 0; wrap < 4; ++wrap) expected.insert(expected.end(), pass.begin(), pass.end());
  ASSERT_TRUE(waitFrames(expected.size(), testsupport::kPatience));
  stage.halt();
  auto got = seen();
  std::vector<int> first;
  for (std::size_t i = 0; i < expected.size(); ++i) first.push_back(got[i].number);
  EXPECT_EQ(first, expected);
}

TEST_F(NativeStageMedia, SeekLandsOnTheFrameAndStartTimeIsHonoured) {
  NativeStage stage(probe(true));
  std::vector<PlanSeg> cycle = {{"a.mp4", 0, 2, 0, 0}};
  testsupport::runTask(stage.play({}, cycle, resolver(), std::nullopt, false, 0.5));
  ASSERT_TRUE(waitFrames(3, testsupport::kPatience));
  EXPECT_EQ(seen().front().number, 1015);

  testsupport::runTask(stage.seek(1.0));
  const std::size_t mark = count();
  auto position = stage.cyclePosition();
  ASSERT_TRUE(position);
  EXPECT_NEAR(*position, 1.0, 0.1);
  ASSERT_TRUE(waitFrames(mark + 5, testsupport::kPatience));
  auto got = seen();
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(got[mark + i].number, 1030 + int(i));
}

// A start aimed at a moment it cannot make (here 1 ms away) keeps to that moment's clock: it
// begins later and as much further along, as a wall display must.
TEST_F(NativeStageMedia, AStartAimedTooSoonStillKeepsToItsClock) {
  NativeStage stage(probe(true));
  std::vector<PlanSeg> cycle = {{"a.mp4", 0, 2, 0, 0}};
  for (double showIn : {0.001, 0.0}) {
    const std::int64_t called = g_get_monotonic_time();
    testsupport::runTask(stage.play({}, cycle, resolver(), std::nullopt, false, 0.9, showIn));
    const std::size_t mark = count();  // the new start's pictures follow
    ASSERT_TRUE(waitFrames(mark + 12, testsupport::kPatience));
    EXPECT_NEAR(leastLateness(mark, called + std::int64_t(showIn * 1e6), 0.9), 0.0, 0.012)
        << "showIn " << showIn;
  }
}

// The moment counts from the call, not from when its task first runs: a caller may await the
// task later, or a busy machine may pause the thread in between.
TEST_F(NativeStageMedia, AnAimedMomentCountsFromTheCall) {
  NativeStage stage(probe(true));
  std::vector<PlanSeg> cycle = {{"a.mp4", 0, 2, 0, 0}};
  const std::int64_t called = g_get_monotonic_time();
  auto play = stage.play({}, cycle, resolver(), std::nullopt, false, 0.5, 0.6);
  g_usleep(200000);
  testsupport::runTask(std::move(play));
  const std::size_t mark = count();
  ASSERT_TRUE(waitFrames(mark + 12, testsupport::kPatience));
  EXPECT_NEAR(leastLateness(mark, called + 600000, 0.5), 0.0, 0.012);
}

TEST_F(NativeStageMedia, FailuresNameTheFileAndKeepWhatPlays) {
  NativeStage stage(probe(true));
  std::vector<PlanSeg> cycle = {{"a.mp4", 0, 2, 0, 0}};
  testsupport::runTask(stage.play({}, cycle, resolver(), std::nullopt, false, 0));
  auto expectError = [&](std::vector<PlanSeg> segments, const std::string& text) {
    try {
      testsupport::runTask(stage.play({}, segments, resolver(), std::nullopt, false, 0));
      ADD_FAILURE() << "kein Fehler für " << text;
    } catch (const playback::StageError& e) {
      EXPECT_EQ(e.message(), text);
    }
  };
  expectError({{"fehlt.mp4", 0, 2, 0, 0}}, "Video fehlt: fehlt.mp4");
  // Past the file's end, and pieces of 5 ms or less, leave nothing.
  expectError({{"a.mp4", 5, 6, 0, 0}, {"b.mp4", 1, 1.004, 0, 1}}, "leere Zeitleiste");
  testsupport::writeFile(*dir_ / "kaputt.mp4", "kein Video");
  try {
    testsupport::runTask(
        stage.play({}, {{"kaputt.mp4", 0, 2, 0, 0}}, resolver(), std::nullopt, false, 0));
    ADD_FAILURE() << "kein Fehler für kaputt.mp4";
  } catch (const playback::StageError& e) {
    EXPECT_TRUE(e.message().starts_with("kaputt.mp4: ")) << e.message();
  }
  EXPECT_TRUE(stage.playing());
  const std::size_t before = count();
  EXPECT_TRUE(waitFrames(before + 5, testsupport::kPatience));
}

// A player window may drop its playback, stage and all, while a measurement waits.
TEST_F(NativeStageMedia, AMeasurementOutlivingItsStageGivesNothing) {
  auto stage = std::make_unique<NativeStage>(probe(true));
  testsupport::runTask(
      stage->play({}, {{"a.mp4", 0, 2, 0, 0}}, resolver(), std::nullopt, false, 0));
  testsupport::Started<std::optional<playback::StageSmoothness>> measuring(
      stage->measureSmoothness(300));
  runFor(std::chrono::milliseconds(100));
  stage.reset();
  ASSERT_TRUE(measuring.runUntilDone());
  EXPECT_EQ(measuring.get().has_value(), false);
}

// 1.002 runs 0.2 % fast: 60 ms gained over 30 s.
TEST_F(NativeStageMedia, RateTrimGainsTwoPerMille) {
  NativeStage stage(probe(true));
  std::vector<PlanSeg> cycle = {{"a.mp4", 0, 2, 0, 0}};
  testsupport::runTask(stage.play({}, cycle, resolver(), std::nullopt, false, 0));
  stage.setRate(1.002);
  runFor(std::chrono::seconds(31));
  waitFrames(801, testsupport::kPatience);  // a busy machine shows fewer frames per second
  stage.halt();
  auto got = seen();
  ASSERT_GT(got.size(), 800u);
  // Position on the plan's timeline, unwrapped at each loop, minus the time it was shown.
  std::vector<double> lead;
  int wraps = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (i > 0 && got[i].number < got[i - 1].number) ++wraps;
    const double position = wraps * 2.0 + (got[i].number - 1000) / double(kFps);
    lead.push_back(position - (got[i].at - got[0].at) / 1e6);
  }
  // A frame can only come late, never early: the frames on time lead the most.
  auto onTime = [](auto begin, auto end) { return *std::max_element(begin, end); };
  const double early = onTime(lead.begin() + 30, lead.begin() + 150);
  const double late = onTime(lead.end() - 120, lead.end());
  const double seconds = (got.back().at - got[90].at) / 1e6;
  EXPECT_NEAR((late - early) / seconds * 30.0, 0.060, 0.008);
}

}  // namespace
