// The transition renderer on real page videos from a real local server: which frames of A and
// B each output frame shows, the clip read back with libavformat, and every failure within
// its limits and without a file left behind.

#include <chrono>
#include <functional>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "SeamMedia.h"
#include "async/CancelToken.h"
#include "core/Log.h"
#include "media/MediaProbe.h"
#include "pagevideo/render/RenderFailure.h"
#include "pagevideo/service/SeamRenderer.h"
#include "platform/media/EncoderSettings.h"
#include "server/APIClient.h"
#include "support/DiskSqueeze.h"
#include "support/FakeServer.h"
#include "support/FolderPeak.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace pagevideotest {
namespace {

using namespace std::chrono_literals;
using pagevideo::SeamRenderer;
using Range = SeamRenderer::Range;
using State = SeamRenderer::State;

// Runs whole renders against a local server. A test serves coded videos, describes a plan with
// spec and calls render, which lets SeamRenderer fetch both videos and write the clip to out; the
// clip is then decoded, and its brightness tells which source frame each output frame shows. The
// fixture holds the server, the folders and the recorded progress, so videos must be served before
// render is called. The failure tests compare the error text and the log, and check that no file
// stays behind.
constexpr int kW = 64;
constexpr int kH = 48;
constexpr int kFps = 10;
constexpr int kFramesA = 30;
// Differs from A's count so that a failure tells which video ran out: A at 30, B at 32. The last
// index, 31, has luma 100 + 20 · 31 = 720, still within the limited range.
constexpr int kFramesB = 32;

// B on the left half, A on the right.
State halves() {
  State s;
  // Cuts away the right half of B, so a probe at 0.25 of the width reads B's index and one at 0.75
  // reads A's.
  s.clipR = 0.5;
  return s;
}

// Marks a point in the log that the whole process shares. 0 stands for an empty log, and
// warningAfter then takes entries from id 1 on.
std::int64_t lastLogId() {
  const auto entries = core::Log::shared().entries();
  return entries.empty() ? 0 : entries.back().id;
}

// The text of the last warning from `after` on that begins with `start`; "" when none.
std::string warningAfter(std::int64_t after, const std::string& start) {
  std::string text;
  for (const auto& e : core::Log::shared().entries()) {
    // Strictly greater, so the entry whose id lastLogId gave does not count as new.
    if (e.id > after && e.level == core::Log::Level::warn && e.text.starts_with(start)) {
      text = e.text;
    }
  }
  return text;
}

// GoogleTest makes a new fixture for each test, so server, folders and progress start fresh. The
// members depend on their order: api needs the address of server, and temp and out need folder, so
// each must be declared after what it uses.
class SeamRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hardware encoders vary from machine to machine; switched off, they cannot sway the clips.
    platform::media::setHardwareEncoders(false);
    // The folder has to exist even when a render fails early, because temporaryFilesLeft throws on
    // a missing one.
    std::filesystem::create_directories(temp);
  }

  testsupport::FakeServer server;
  testsupport::TempDir folder;
  server::APIClient api{server.base(), std::string("demo-token")};
  std::filesystem::path temp = folder / "tmp";
  // Beside temp and not in it, so a finished clip does not count as a temporary file left behind.
  std::filesystem::path out = folder / "seam.teil";

  // Coded page videos, made once per kind for all tests.
  const std::string& video(int width, int height, int frames, bool hevc) {
    // Static, so the videos outlive the single fixture and are encoded once per process. The
    // returned reference stays valid when more are added, since std::map does not move its
    // elements. The rate is not part of the key because it is kFps throughout.
    static std::map<std::tuple<int, int, int, bool>, std::string> made;
    auto& bytes = made[{width, height, frames, hevc}];
    if (bytes.empty()) bytes = codedVideo(folder.path(), width, height, kFps, frames, hevc);
    return bytes;
  }
  void serve(const std::string& name, const std::string& bytes) {
    server.addFile("/videos/" + name, bytes, "video/mp4");
  }

  // Fills a Spec directly, without going through parse. The frame count is the sum of n · rep, and
  // the same state is repeated for each frame: {3, 10, 1} and {20, 5, 1} give 15 frames and 15
  // states.
  SeamRenderer::Spec spec(std::vector<Range> ranges, std::optional<State> state,
                          std::string a = "a.mp4", std::string b = "b.mp4") {
    SeamRenderer::Spec s;
    s.key = "0123456789abcdef-00000001";
    s.a = server.base() + "/videos/" + a;
    s.b = server.base() + "/videos/" + b;
    s.ranges = std::move(ranges);
    for (const auto& r : s.ranges) s.frames += r.n * r.rep;
    s.states.assign(std::size_t(s.frames), state);
    s.width = kW;
    s.height = kH;
    s.fps = kFps;
    return s;
  }

  // Renders and gives the failure text, or "" on success.
  std::string render(const SeamRenderer::Spec& s,
                     const std::function<void(SeamRenderer&)>& adjust = {}) {
    SeamRenderer renderer(api);
    renderer.temporaryFolder = temp;
    renderer.onProgress = [this](std::int64_t done, std::int64_t total) {
      progress.emplace_back(done, total);
    };
    // Runs after the defaults are set and before the render starts, so a test can replace any of
    // them, onProgress included.
    if (adjust) adjust(renderer);
    testsupport::Started<void> task(renderer.render(s, out));
    // Refers to the local task and is therefore emptied as soon as the wait is over; it may only
    // be called while the render runs.
    stopRender = [&task] { task.cancel(); };
    // The limit turns a render that never ends into the text "hängt" instead of blocking the test
    // run.
    const bool ended = task.runUntilDone(120s);
    stopRender = {};
    if (!ended) return "hängt";
    try {
      // Rethrows what ended the render. A RenderFailure or a cancellation becomes text to compare;
      // any other exception passes through and fails the test.
      task.get();
      return "";
    } catch (const pagevideo::RenderFailure& e) {
      return e.description();
    } catch (const async::Cancelled&) {
      return "gestoppt";
    }
  }
  // Cancels the running render's task.
  std::function<void()> stopRender;

  bool temporaryFilesLeft() const { return !std::filesystem::is_empty(temp); }

  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

TEST_F(SeamRendererTest, EachOutputFrameShowsTheFramesOfItsRange) {
  struct Row {
    const char* name;
    bool hevcA;
    bool hevcB;
    std::vector<Range> ranges;
    // The index of the A frame expected in each output frame, in order.
    std::vector<int> expectedA;
  };
  auto seq = [](int from, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(from + i);
    return v;
  };
  auto cat = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // With rep 1 a range plays n frames in a row. With a larger rep it holds the frame at from for n
  // · rep output frames: {7, 2, 15} shows frame 7 thirty times and never frame 8.
  const Row rows[] = {
      {"rep 1 in zwei Bereichen, H.264",
       false,
       false,
       {{3, 10, 1}, {20, 5, 1}},
       cat(seq(3, 10), seq(20, 5))},
      {"rep 30 × n 1, HEVC", true, true, {{5, 1, 30}}, std::vector<int>(30, 5)},
      {"rep 15 × n 2, gemischt", false, true, {{7, 2, 15}}, std::vector<int>(30, 7)},
  };
  for (const auto& row : rows) {
    serve("a.mp4", video(kW, kH, kFramesA, row.hevcA));
    serve("b.mp4", video(kW, kH, kFramesB, row.hevcB));
    // The recorder only appends, so without this front() would still be the first report of the
    // row before.
    progress.clear();
    const auto s = spec(row.ranges, halves());
    ASSERT_EQ(render(s), "") << row.name;
    // On the 64 × 48 clip the probes read columns 48 and 16 in row 24, well away from the border
    // between A and B at column 32.
    EXPECT_EQ(indicesAt(out, 0.75, 0.5), row.expectedA) << row.name;
    EXPECT_EQ(indicesAt(out, 0.25, 0.5), seq(0, int(s.frames))) << row.name;
    ASSERT_FALSE(progress.empty());
    // The first report comes after a finished frame, so progress starts at 1 and not at 0.
    EXPECT_EQ(progress.front(), std::make_pair(std::int64_t(1), s.frames)) << row.name;
    EXPECT_EQ(progress.back(), std::make_pair(s.frames, s.frames)) << row.name;
    EXPECT_FALSE(temporaryFilesLeft()) << row.name;

    const auto p = mediatest::probe(out);
    EXPECT_EQ(p.codec, "hevc");
    EXPECT_EQ(p.tag, "hvc1");
    EXPECT_EQ(p.profile, 2);  // Main 10
    EXPECT_EQ(p.pixelFormat, "yuv420p10le");
    EXPECT_EQ(p.primaries, "bt709");
    EXPECT_EQ(p.transfer, "bt709");
    EXPECT_EQ(p.matrix, "bt709");
    EXPECT_EQ(p.width, kW);
    EXPECT_EQ(p.height, kH);
    EXPECT_EQ(p.pts.size(), std::size_t(s.frames));
    // 15 frames at 10 fps make 1.5 s, 30 frames make 3 s.
    EXPECT_NEAR(p.duration, double(s.frames) / kFps, 0.001);
  }
}

TEST_F(SeamRendererTest, WithoutStatesTheClipIsBEvenFromAnotherSize) {
  serve("a.mp4", video(kW, kH, kFramesA, false));
  // B is 32 × 24 and has to fill the 64 × 48 clip. A is served as well, since it is read even when
  // no frame shows it.
  serve("b.mp4", video(kW / 2, kH / 2, kFramesB, true));
  ASSERT_EQ(render(spec({{0, 12, 1}}, std::nullopt)), "");
  std::vector<int> expected;
  for (int i = 0; i < 12; ++i) expected.push_back(i);
  // 0.99 leads to the last pixel, int(0.99 · 64) = 63 and int(0.99 · 48) = 47, so a stretch that
  // stopped short of the edge would show.
  for (auto [x, y] : {std::pair{0.0, 0.0}, {0.99, 0.99}, {0.5, 0.5}}) {
    EXPECT_EQ(indicesAt(out, x, y), expected) << x << "," << y;
  }
  EXPECT_EQ(mediatest::probe(out).width, kW);
}

TEST_F(SeamRendererTest, FailuresNameTheirCauseAndLeaveNoFile) {
  const testsupport::TempDir wavFolder;
  mediatest::writeSilentWav(wavFolder / "stille.wav");
  std::ifstream wavIn(wavFolder / "stille.wav", std::ios::binary);
  const std::string wav((std::istreambuf_iterator<char>(wavIn)), std::istreambuf_iterator<char>());
  struct Row {
    const char* name;
    // Called in the loop just before the row is rendered, not when the table is built; the Spec
    // beside it needs only the server's address and can be made earlier.
    std::function<void()> setUp;
    SeamRenderer::Spec s;
    std::string expected;
    std::function<void(SeamRenderer&)> adjust = {};
    // The warning logged before the refusal: whole, or up to a cause in brackets that comes
    // from the library or the server; "" for none.
    std::string logged = {};
  };
  const std::string job = "Übergang 0123456789abcdef-00000001: ";
  auto plain = [&] {
    serve("a.mp4", video(kW, kH, kFramesA, false));
    serve("b.mp4", video(kW, kH, kFramesB, true));
  };
  // The number in a "zu kurz" text is the output frame that found no source frame. From 25 a video
  // of 30 frames has 5 left, so frame 5 fails. {0, 10, 4} holds A's first frame for 40 output
  // frames, so there it is B that runs out, at 32.
  const Row rows[] = {
      {"A endet mitten im Bereich", plain, spec({{25, 10, 1}}, halves()), "A zu kurz bei 5"},
      {"from hinter dem Ende von A", plain, spec({{0, 4, 1}, {100, 5, 1}}, std::nullopt),
       "A zu kurz bei 4"},
      {"A wird gelesen, auch wenn kein Bild es zeigt", plain, spec({{0, 31, 1}}, std::nullopt),
       "A zu kurz bei 30"},
      {"B zu kurz", plain, spec({{0, 10, 4}}, halves()), "B zu kurz bei 32"},
      {"404",
       plain,
       spec({{0, 5, 1}}, halves(), "fehlt.mp4"),
       "Seitenvideo fehlt: fehlt.mp4",
       {},
       job + "Seitenvideo fehlt: fehlt.mp4 ("},
      {"Text statt Video",
       [&] {
         plain();
         server.addFile("/videos/text.mp4", "kein Video, nur Text\n", "text/plain");
       },
       spec({{0, 5, 1}}, halves(), "text.mp4"),
       "Video lässt sich nicht lesen",
       {},
       job + "text.mp4: Video lässt sich nicht lesen ("},
      {"Ton ohne Bild",
       [&] {
         plain();
         serve("ton.mp4", wav);
       },
       spec({{0, 5, 1}}, halves(), "a.mp4", "ton.mp4"),
       "Video ohne Bild",
       {},
       job + "ton.mp4: Video ohne Bild ("},
      {"zu groß",
       [&] {
         plain();
         testsupport::StreamedReply big;
         big.contentType = "video/mp4";
         // 1 MiB above the floor, which is the limit for a plan that reads only half a second.
         big.size = SeamRenderer::kMinDownload + 1024 * 1024;
         server.scriptStream("GET", "/videos/gross.mp4", big);
       },
       spec({{0, 5, 1}}, halves(), "gross.mp4"),
       "Seitenvideo zu groß: gross.mp4",
       {},
       job + "Seitenvideo zu groß: gross.mp4 ("},
      {"tröpfelt ohne Ende",
       [&] {
         // Comes first because it serves b.mp4 normally; the trickle then takes over the same
         // address.
         plain();
         server.scriptTrickle("GET", "/videos/b.mp4", 50ms, 1000000);
       },
       spec({{0, 5, 1}}, halves()), "Seitenvideo fehlt: b.mp4",
       [](SeamRenderer& r) { r.downloadTime = 1s; },
       job + "Seitenvideo fehlt: b.mp4 (dauert zu lange)"},
      {"gestoppt nach dem ersten Bild", plain, spec({{0, 5, 1}}, halves()), "gestoppt",
       [this](SeamRenderer& r) {
         // Replaces the recorder from render, so the first report cancels the task while it is
         // still running.
         r.onProgress = [this](std::int64_t, std::int64_t) { stopRender(); };
       }},
  };
  for (const auto& row : rows) {
    row.setUp();
    // Taken after setUp and right before the render, so only warnings of this render are compared.
    const auto before = lastLogId();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(render(row.s, row.adjust), row.expected) << row.name;
    // The server's or the library's own words stand in the log line, in brackets at its end.
    const auto warning = warningAfter(before, job);
    // A text that ends in an open bracket is only a prefix. The rest must be at least one
    // character and a closing bracket, so an empty "()" does not pass as a cause.
    if (row.logged.ends_with("(")) {
      EXPECT_EQ(warning.substr(0, row.logged.size()), row.logged) << row.name;
      EXPECT_GT(warning.size(), row.logged.size() + 1) << row.name;
      EXPECT_TRUE(warning.ends_with(")")) << row.name;
    } else {
      // Compared whole, so a row without a logged text also demands that no warning for this job
      // was written.
      EXPECT_EQ(warning, row.logged) << row.name;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << row.name;
    EXPECT_FALSE(temporaryFilesLeft()) << row.name;
    // out must be missing after a cancelled render too, not only after an error.
    EXPECT_FALSE(std::filesystem::exists(out)) << row.name;
  }
}

// An endless video never fills the temporary folder: the download stops at what the plan can
// need of it, or earlier where the free space it must leave ends.
TEST_F(SeamRendererTest, EndlessDownloadsStopAtTheirLimits) {
  serve("b.mp4", video(kW, kH, kFramesB, true));
  testsupport::StreamedReply endless;
  endless.contentType = "video/mp4";
  endless.size = std::uint64_t{64} << 30;
  // Without an announced length the renderer cannot refuse up front; it has to count the bytes as
  // they arrive.
  endless.announceLength = false;
  const auto plan = spec({{0, 5, 1}}, halves(), "endlos.mp4");
  const std::uint64_t chunk = 256 * 1024;

  server.scriptStream("GET", "/videos/endlos.mp4", endless);
  {
    testsupport::FolderPeak sizes(temp);
    EXPECT_EQ(render(plan), "Seitenvideo zu groß: endlos.mp4");
    // Shows that the download really wrote something; otherwise the upper bound below would hold
    // for an empty folder too.
    EXPECT_GT(sizes.peak(), 0u);
    EXPECT_LE(sizes.peak(), SeamRenderer::downloadLimit(plan, true) + chunk);
  }
  EXPECT_FALSE(temporaryFilesLeft());

  // Room for 256 MiB more than must stay free, until the space runs out halfway.
  const std::uint64_t mib = 1024 * 1024;
  server.scriptStream("GET", "/videos/endlos.mp4", endless);
  {
    testsupport::FolderPeak sizes(temp);
    // Both subtractions are unsigned, so the disk needs at least 320 MiB free: 256 here and 64
    // more for the squeeze below.
    const std::uint64_t keep = std::filesystem::space(temp).available - 256 * mib;
    // The target lies 64 MiB under what must stay free, so the renderer's check is bound to notice
    // it.
    testsupport::DiskSqueeze squeeze(temp, 2 * mib, keep - 64 * mib);
    EXPECT_EQ(render(plan, [keep](SeamRenderer& r) { r.keepFree = keep; }),
              "zu wenig freier Speicher für endlos.mp4");
    // If the squeeze itself had failed, the peak below would say nothing about the renderer.
    EXPECT_EQ(squeeze.problem(), "");
    // Stopped within a check of the space running out (here, or in a test beside this one
    // that takes space at the same moment).
    EXPECT_LE(sizes.peak(), std::max<std::uint64_t>(squeeze.atSqueeze(), 2 * mib) + 4 * mib);
  }
  EXPECT_FALSE(temporaryFilesLeft());
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace pagevideotest
