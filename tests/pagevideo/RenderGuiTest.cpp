// Whole-page renders of the fixture film page under Xvfb at small sizes, read back frame by
// frame: the moving block must stand where the page put it in every frame.

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "BlockPage.h"
#include "FailureText.h"
#include "MediaFiles.h"
#include "async/CancelToken.h"
#include "core/Log.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "platform/media/VideoReader.h"
#include "support/FakeServer.h"
#include "support/FilmPageFixture.h"
#include "support/ProcessGroups.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pagevideo::PageVideoRenderer;
using platform::media::PixelFormat;
using platform::media::VideoFrame;
using platform::media::VideoReader;
using testsupport::runTask;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFps = 10;

// A red block that starts at x = 20 and moves 5 pixels per frame at 10 fps (100 pixels over
// 2 s), and a blue one that stays.
json movingPage(int durationMs = 2000, int dx = 100) {
  return pagevideotest::blockPage(durationMs, dx);
}

bool reddish(const VideoFrame& f, int x, int y) {
  const auto* p = f.row(y) + std::size_t(x) * 4;
  return p[2] > 180 && p[1] < 90 && p[0] < 90;
}
bool bluish(const VideoFrame& f, int x, int y) {
  const auto* p = f.row(y) + std::size_t(x) * 4;
  return p[0] > 180 && p[1] < 90 && p[2] < 90;
}

// The left edge of the red block in row `y` (scaled by `scale`), or -1.
int redLeft(const VideoFrame& f, int y) {
  for (int x = 0; x < f.width; ++x) {
    if (reddish(f, x, y)) return x;
  }
  return -1;
}

std::vector<VideoFrame> decode(const std::filesystem::path& file) {
  auto reader = VideoReader::open(file, PixelFormat::bgra);
  std::vector<VideoFrame> frames;
  while (auto f = reader->next()) frames.push_back(std::move(f->picture));
  return frames;
}

// Every frame shows the red block at 20 + 5 × index (scaled), so a frame missing or doubled
// at a section boundary shows as a wrong position.
void expectMovingBlock(const std::vector<VideoFrame>& frames, int count, double scale) {
  ASSERT_EQ(int(frames.size()), count);
  for (int i = 0; i < count; ++i) {
    const auto& f = frames[std::size_t(i)];
    const int expected = int(std::lround((20 + 5 * i) * scale));
    const int left = redLeft(f, int(40 * scale));
    EXPECT_NEAR(left, expected, 1.5) << "Bild " << i;
    EXPECT_TRUE(bluish(f, int(40 * scale), int(140 * scale))) << "Bild " << i;
  }
}

// Whether the log holds a line that starts with `start` and ends with `end`.
bool logged(const std::string& start, const std::string& end) {
  for (const auto& e : core::Log::shared().entries()) {
    if (e.text.rfind(start, 0) == 0 && e.text.size() >= end.size() &&
        e.text.compare(e.text.size() - end.size(), end.size(), end) == 0) {
      return true;
    }
  }
  return false;
}

// The log's lines after the entry `id` (0: all).
std::vector<std::string> loggedAfter(std::int64_t id) {
  std::vector<std::string> lines;
  for (const auto& e : core::Log::shared().entries()) {
    if (e.id > id) lines.push_back(e.text);
  }
  return lines;
}

std::int64_t lastLogId() {
  const auto entries = core::Log::shared().entries();
  return entries.empty() ? 0 : entries.back().id;
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

using pagevideotest::failureText;

class RenderGui : public testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }
  void SetUp() override {
    testsupport::addFilmPages(server_);
    renderer_.settings().readinessInterval = 10ms;
    // A busy machine may take longer than the renderer's half minute to load a page; the load
    // limit itself is tested with the film pages.
    renderer_.settings().loadLimit = testsupport::kPatience;
  }

  PageVideoRenderer::Job job(json pages) const {
    PageVideoRenderer::Job j;
    j.width = kWidth;
    j.height = kHeight;
    j.fps = kFps;
    j.pages = std::move(pages);
    return j;
  }
  std::string base() const { return server_.base() + "/"; }

  bool leftovers() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      ADD_FAILURE() << "übrig: " << entry.path();
      return true;
    }
    return false;
  }

  testsupport::TempDir dir_;
  testsupport::FakeServer server_;
  PageVideoRenderer renderer_;
};

TEST_F(RenderGui, OnePassShowsThePageFrameByFrame) {
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  renderer_.settings().onProgress = [&](std::int64_t d, std::int64_t t) {
    progress.emplace_back(d, t);
  };
  auto out = dir_ / "seite.teil";
  auto loop = runTask(renderer_.render(job(json::array({movingPage()})), base(), out),
                      testsupport::kLongPatience)
                  .loop;
  EXPECT_FALSE(loop);
  EXPECT_FALSE(renderer_.result().wroteExtra);
  EXPECT_EQ(renderer_.result().note, "ganz");
  EXPECT_EQ(renderer_.result().stillFrames, 0);
  EXPECT_EQ(renderer_.mainPage(), nullptr);  // every film page closed
  expectMovingBlock(decode(out), 20, 1.0);
  EXPECT_EQ(progress,
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 20}, {11, 20}, {20, 20}}));
}

TEST_F(RenderGui, ABreathSetWhileTheRenderRunsPausesEveryFrameAfter) {
  // The service changes the pause while a render runs: from the second frame on, 0.4 s after
  // each of the 19 frames left.
  std::chrono::steady_clock::time_point set;
  renderer_.settings().onProgress = [&](std::int64_t d, std::int64_t) {
    if (d != 1) return;
    renderer_.settings().breath = 0.4;
    set = std::chrono::steady_clock::now();
  };
  auto out = dir_ / "atem.teil";
  runTask(renderer_.render(job(json::array({movingPage()})), base(), out),
          testsupport::kLongPatience);
  EXPECT_GE(std::chrono::steady_clock::now() - set, 19 * 400ms);
  expectMovingBlock(decode(out), 20, 1.0);
}

TEST_F(RenderGui, StillStretchesReuseFramesAndAClipRendersItsPart) {
  // One still second, then one moving second: the still frames are reused but still written.
  json still = movingPage(1000, 0);
  auto j = job(json::array({still, movingPage(1000, 50)}));
  auto out = dir_ / "still.teil";
  runTask(renderer_.render(j, base(), out), testsupport::kLongPatience);
  auto frames = decode(out);
  ASSERT_EQ(frames.size(), 20u);
  EXPECT_EQ(renderer_.result().stillFrames, 9);
  EXPECT_EQ(redLeft(frames[5], 40), 20);

  // Frames 5 … 14 of the moving page only.
  j = job(json::array({movingPage()}));
  j.clip = std::make_pair(0.5, 1.5);
  out = dir_ / "clip.teil";
  EXPECT_FALSE(runTask(renderer_.render(j, base(), out), testsupport::kLongPatience).loop);
  frames = decode(out);
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_NEAR(redLeft(frames[0], 40), 45, 1.5);
  EXPECT_NEAR(redLeft(frames[9], 40), 90, 1.5);

  j.clip = std::make_pair(2.0, 9.0);
  EXPECT_EQ(
      failureText([&] { runTask(renderer_.render(j, base(), out), testsupport::kLongPatience); }),
      "Ausschnitt außerhalb der Seiten");
}

// The section tests run with sections on film pages of this process and in section helpers.
class RenderSections : public RenderGui, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    RenderGui::SetUp();
    renderer_.settings().sectionProgram.clear();
    if (!GetParam()) return;
    // The helper through a wrapper that notes each start.
    renderer_.settings().sectionProgram = tools_ / "helfer.sh";
    std::ofstream script(renderer_.settings().sectionProgram);
    script << "#!/bin/sh\necho start >> '" << (tools_ / "starts").string() << "'\nexec '"
           << VISTARO_SECTION_PROGRAM << "'\n";
    script.close();
    std::filesystem::permissions(renderer_.settings().sectionProgram,
                                 std::filesystem::perms::owner_all);
  }

  // How many section helpers were started.
  int helperStarts() const {
    std::ifstream in(tools_ / "starts");
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }

  testsupport::TempDir tools_;
};

INSTANTIATE_TEST_SUITE_P(Sections, RenderSections, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Helfer" : "Filmseiten"; });

TEST_P(RenderSections, SectionsAreStitchedWithoutGapsAndExtrasHaveTheirSizes) {
  renderer_.settings().parallel = 3;
  renderer_.settings().pagesAllowed = [] { return std::int64_t(2); };
  std::vector<std::int64_t> done;
  bool ownPage = false;  // a film page of this process while the sections run
  renderer_.settings().onProgress = [&](std::int64_t d, std::int64_t) {
    done.push_back(d);
    ownPage = ownPage || renderer_.mainPage() != nullptr;
  };
  auto j = job(json::array({movingPage()}));
  j.extra.push_back({160, 90, dir_ / "klein.teil"});
  auto out = dir_ / "gross.teil";
  runTask(renderer_.render(j, base(), out), testsupport::kLongPatience);
  EXPECT_TRUE(renderer_.result().wroteExtra);
  expectMovingBlock(decode(out), 20, 1.0);
  auto small = decode(dir_ / "klein.teil");
  ASSERT_EQ(small.size(), 20u);
  EXPECT_EQ(small[0].width, 160);
  EXPECT_EQ(small[0].height, 90);
  expectMovingBlock(small, 20, 0.5);
  EXPECT_TRUE(logged("Seitenvideo: 20 Bilder mit 2 Filmseiten in ", ", + 1× H.264)"));
  // With the helper, every section runs in one: this process drives no film page meanwhile.
  EXPECT_EQ(helperStarts(), GetParam() ? 2 : 0);
  EXPECT_EQ(ownPage, !GetParam());
  // Summed progress of both sections, reported at whole seconds and at the end.
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back(), 20);
  for (auto d : done) EXPECT_TRUE(d % kFps == 0 || d == 20) << d;
  // Only the two outputs remain: the section files are gone.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++files;
  EXPECT_EQ(files, 2u);
}

TEST_F(RenderGui, TheLoopComesBackAsItsTextWithoutLocale) {
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  json page = movingPage();
  page["intro_ms"] = 500;
  page["loop_ms"] = 1500;
  auto j = job(json::array({page}));
  j.loop = true;
  auto loop =
      runTask(renderer_.render(j, base(), dir_ / "loop.teil"), testsupport::kLongPatience).loop;
  ASSERT_TRUE(loop);
  EXPECT_DOUBLE_EQ(loop->intro, 0.5);
  EXPECT_DOUBLE_EQ(loop->loop, 1.5);

  auto* view = runTask(renderer_.open(kWidth, kHeight, base()));
  EXPECT_EQ(runTask(PageVideoRenderer::probeLoop(view, page, kFps)), "0.5000,1.5000");
  EXPECT_EQ(failureText([&] { runTask(PageVideoRenderer::probeLoop(view, movingPage(), kFps)); }),
            "keine Schleife");
  renderer_.closeAll();
  std::setlocale(LC_NUMERIC, "C");
}

TEST_P(RenderSections, AVideoShowsInEverySection) {
  pagevideotest::serveGreenClip(server_);
  renderer_.settings().parallel = 2;
  const auto out = dir_ / "video.teil";
  runTask(renderer_.render(job(json::array({movingPage()})), server_.base() + "/video/", out),
          testsupport::kLongPatience);
  const auto frames = decode(out);
  ASSERT_EQ(frames.size(), 20u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto* p = frames[i].row(kHeight / 2) + std::size_t(kWidth / 2) * 4;
    EXPECT_TRUE(p[2] < 40 && p[1] > 200 && p[0] < 40) << "Bild " << i;
  }
  EXPECT_TRUE(logged("Seitenvideo: 20 Bilder mit 2 Filmseiten in ", "standen still)"));
  EXPECT_EQ(helperStarts(), GetParam() ? 2 : 0);
}

TEST_P(RenderSections, AOnePassAndAClipRunInAHelperWhenThereIsOne) {
  // One film page allowed: the whole page in one pass; then a clip, which is never split.
  renderer_.settings().parallel = 1;
  bool ownPage = false;
  renderer_.settings().onProgress = [&](std::int64_t, std::int64_t) {
    ownPage = ownPage || renderer_.mainPage() != nullptr;
  };
  auto out = dir_ / "eins.teil";
  runTask(renderer_.render(job(json::array({movingPage()})), base(), out),
          testsupport::kLongPatience);
  expectMovingBlock(decode(out), 20, 1.0);
  EXPECT_EQ(helperStarts(), GetParam() ? 1 : 0);
  EXPECT_EQ(ownPage, !GetParam());

  renderer_.settings().parallel = 2;
  auto j = job(json::array({movingPage()}));
  j.clip = std::make_pair(0.5, 1.5);
  out = dir_ / "clip.teil";
  runTask(renderer_.render(j, base(), out), testsupport::kLongPatience);
  const auto frames = decode(out);
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_NEAR(redLeft(frames[0], 40), 45, 1.5);
  EXPECT_NEAR(redLeft(frames[9], 40), 90, 1.5);
  EXPECT_EQ(helperStarts(), GetParam() ? 2 : 0);
  EXPECT_FALSE(logged("Seitenvideo: Abschnitte gingen nicht", ""));
}

// Web processes that are children of this process right now.
std::set<pid_t> ownWebProcesses() {
  std::set<pid_t> found;
  for (const auto& p : testsupport::livingProcesses()) {
    if (p.parent == getpid() && p.name.rfind("WebKitWebProces", 0) == 0) found.insert(p.pid);
  }
  return found;
}

TEST_P(RenderSections, TheLengthAndLoopComeFromAHelperWhenThereIsOne) {
  // A page with a loop, and one without, rendered as a loop: the length and loop come back
  // and the reason for the whole page is logged once. With the helpers they tell them: this
  // process opens no film page (and starts no web process) at any time of the render.
  json looping = movingPage();
  looping["intro_ms"] = 500;
  looping["loop_ms"] = 1500;
  struct Case {
    json page;
    std::optional<std::pair<double, double>> loop;
  };
  const Case cases[] = {{looping, std::make_pair(0.5, 1.5)}, {movingPage(), std::nullopt}};
  renderer_.settings().parallel = 2;
  int helpers = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page.dump());
    const auto mark = lastLogId();
    auto j = job(json::array({c.page}));
    j.loop = true;
    const auto before = ownWebProcesses();
    bool ownPage = false;
    auto lastLook = std::chrono::steady_clock::now();
    testsupport::Started<pagevideo::RenderResult> task(
        renderer_.render(j, base(), dir_ / "schleife.teil"));
    ASSERT_TRUE(testsupport::runLoopUntil(
        [&] {
          ownPage = ownPage || renderer_.mainPageLoading() || renderer_.mainPage() != nullptr ||
                    renderer_.extraPages() > 0;
          if (std::chrono::steady_clock::now() - lastLook >= 20ms) {
            lastLook = std::chrono::steady_clock::now();
            for (pid_t pid : ownWebProcesses()) ownPage = ownPage || !before.contains(pid);
          }
          return task.done();
        },
        testsupport::kLongPatience));
    const auto result = task.get();
    ASSERT_EQ(result.loop.has_value(), c.loop.has_value());
    if (c.loop) {
      EXPECT_DOUBLE_EQ(result.loop->intro, c.loop->first);
      EXPECT_DOUBLE_EQ(result.loop->loop, c.loop->second);
    }
    int reasons = 0, sections = 0;
    for (const auto& line : loggedAfter(mark)) {
      reasons += line == "Seitenvideo: ganze Seite statt Schleife (kein Loop)";
      sections += startsWith(line, "Seitenvideo: 20 Bilder mit 2 Filmseiten in ");
    }
    EXPECT_EQ(reasons, c.loop ? 0 : 1);
    EXPECT_EQ(sections, 1);
    EXPECT_EQ(ownPage, !GetParam());
    helpers += 2;
    EXPECT_EQ(helperStarts(), GetParam() ? helpers : 0);
  }
}

TEST_F(RenderGui, HelpersWhosePagesAreNeverReadyLeaveTheRenderToThisProcess) {
  // Helpers that start but whose film page is not ready, each in its own way: the render
  // opens its own page and renders in one pass.
  const std::string answers[] = {
      R"({"ready": false, "reason": "kaputt"})",
      R"({"ready": true, "duration_ms": 2000})",
      R"({"ready": true, "duration_ms": 2000, "setup": [2000, -1, 0, "", 1]})",
      R"({"ready": true, "duration_ms": 2000, "setup": [2000, -1, 0, {"x": 1}]})",
      R"({"ready": true, "duration_ms": 2000, "setup": [2000, -1, 0, ")" + std::string(1001, 'x') +
          R"("]})",
      ""};  // ends without a word
  renderer_.settings().parallel = 2;
  const auto program = dir_ / "helfer.sh";
  renderer_.settings().sectionProgram = program;
  const auto out = dir_ / "eigen.teil";
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.substr(0, 80));
    const auto mark = lastLogId();
    {
      std::ofstream script(program);
      script << "#!/bin/sh\nread open\n";
      if (!answer.empty()) script << "echo '" << answer << "'\nread render\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    runTask(renderer_.render(job(json::array({movingPage()})), base(), out),
            testsupport::kLongPatience);
    expectMovingBlock(decode(out), 20, 1.0);
    int notReady = 0, onePass = 0;
    for (const auto& line : loggedAfter(mark)) {
      notReady += startsWith(line, "Seitenvideo: Abschnitt-Filmseite nicht bereit (");
      onePass += startsWith(line, "Seitenvideo: 20 Bilder mit 1 Filmseiten in ");
    }
    // Each helper that said a word was heard; one that ended without a word says nothing.
    EXPECT_EQ(notReady, answer.empty() ? 0 : 2);
    EXPECT_EQ(onePass, 1);
  }
}

TEST_P(RenderSections, CancellingStopsAndLeavesNoFile) {
  // Stopped from its own progress, in the middle of sections: no fallback, no file.
  renderer_.settings().parallel = 2;
  auto j = job(json::array({movingPage(3000, 150)}));
  j.extra.push_back({160, 90, dir_ / "klein.teil"});
  {
    testsupport::Started<pagevideo::RenderResult> task(
        renderer_.render(j, base(), dir_ / "a.teil"));
    renderer_.settings().onProgress = [&](std::int64_t d, std::int64_t) {
      if (d >= 10) task.cancel();
    };
    ASSERT_TRUE(task.runUntilDone(testsupport::kLongPatience));
    EXPECT_THROW(task.get(), async::Cancelled);
    EXPECT_FALSE(leftovers());
    renderer_.settings().onProgress = {};
  }

  // From outside while it renders in one pass: nothing is left either.
  PageVideoRenderer other;
  bool started = false;
  other.settings().onProgress = [&](std::int64_t, std::int64_t) { started = true; };
  testsupport::Started<pagevideo::RenderResult> task(
      other.render(job(json::array({movingPage(3000, 150)})), base(), dir_ / "c.teil"));
  auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
  while (!started && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE) || (g_usleep(200), true);
  }
  ASSERT_TRUE(started);
  task.cancel();
  ASSERT_TRUE(task.runUntilDone());
  EXPECT_THROW(task.get(), async::Cancelled);
  EXPECT_FALSE(leftovers());
}

TEST_F(RenderGui, ABrokenSectionHelperFallsBackToOnePass) {
  // A helper that says it is ready, passes on a log line, then dies in its section.
  const auto program = dir_ / "helfer.sh";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\nread open\n"
              "echo '{\"ready\": true, \"duration_ms\": 2000, \"setup\": [2000, -1, 0, \"\"]}'\n"
              "read render\n"
              "echo '{\"log\": {\"level\": \"WARN\", \"text\": \"vom Helfer\"}}'\n"
              "echo '{\"done\": 1}'\nexit 3\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  renderer_.settings().sectionProgram = program;
  renderer_.settings().parallel = 2;
  const auto out = dir_.path() / "ausgabe" / "a.teil";
  std::filesystem::create_directories(out.parent_path());
  runTask(renderer_.render(job(json::array({movingPage()})), base(), out),
          testsupport::kLongPatience);
  expectMovingBlock(decode(out), 20, 1.0);
  // Its line names the job as the renderer's own do (here without a key).
  EXPECT_TRUE(logged("Seitenvideo: vom Helfer", "vom Helfer"));
  EXPECT_TRUE(logged("Seitenvideo: Abschnitte gingen nicht (",
                     "endete mit Status 3) – rechne mit einer Seite"));
  EXPECT_TRUE(logged("Seitenvideo: 20 Bilder mit 1 Filmseiten in ", "standen still)"));
  // A helper that does not start at all: one pass, with a warning.
  renderer_.settings().sectionProgram = dir_ / "fehlt";
  runTask(renderer_.render(job(json::array({movingPage()})), base(), out),
          testsupport::kLongPatience);
  expectMovingBlock(decode(out), 20, 1.0);
  EXPECT_TRUE(logged(
      "Seitenvideo: Abschnitt-Helfer: „" + (dir_ / "fehlt").string() + "“ startet nicht: ", ")"));
}

TEST_F(RenderGui, AHangingPageFails) {
  // Every frame takes 4.1 s: the first is not timed, the third slow step ends the render.
  json page = movingPage(400, 0);
  page["slow_ms"] = 4100;
  EXPECT_EQ(failureText([&] {
              runTask(renderer_.render(job(json::array({page})), base(), dir_ / "h.teil"),
                      testsupport::kLongPatience);
            }),
            "Videos der Seite hängen");
  EXPECT_FALSE(leftovers());
}

}  // namespace
