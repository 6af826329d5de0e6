// Patching an older page video under Xvfb: the fixture film page with one changed block, an
// old video made by our own writer whose corner codes the frame number in grey, read back
// frame by frame.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "FailureText.h"
#include "async/Sleep.h"
#include "core/Log.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "pagevideo/render/PageVideoWriter.h"
#include "pagevideo/render/WriterSettings.h"
#include "platform/media/VideoReader.h"
#include "server/APIClient.h"
#include "support/FakeServer.h"
#include "support/FilmPageFixture.h"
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
constexpr int kFrames = 20;

// A layout with one 40×40 block at (20, 20) moving 100 pixels to the right over the page's
// 2 s; only its colour differs between the old and the new layout. With `vw` the moving block
// is measured in hundredths of the viewport's width (the same pixels at the video's width).
json layout(const std::string& color, bool vw = false) {
  json moving = {{"id", "block"}, {"x", 20},        {"y", 20},  {"w", 40},
                 {"h", 40},       {"color", color}, {"dx", 100}};
  if (vw) {
    for (const char* k : {"x", "y", "w", "h", "dx"}) moving[k] = moving[k].get<double>() / 3.2;
    moving["vw"] = true;
  }
  return {{"background", "#ffffff"},
          {"blocks",
           {moving,
            {{"id", "fest"}, {"x", 20}, {"y", 120}, {"w", 40}, {"h", 40}, {"color", "#0000ff"}}}}};
}

const std::string kOldLoop = "0.0000,2.0000";

// The grey value that codes frame `i` in the old video's corner.
int code(int i) { return 20 + 10 * i; }
bool inCorner(int x, int y) { return x >= 270 && y >= 130; }

std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<VideoFrame> decode(const std::filesystem::path& file) {
  auto reader = VideoReader::open(file, PixelFormat::bgra);
  std::vector<VideoFrame> frames;
  while (auto f = reader->next()) frames.push_back(std::move(f->picture));
  return frames;
}

const std::uint8_t* pixel(const VideoFrame& f, int x, int y) {
  return f.row(y) + std::size_t(x) * 4;
}

// The names of "alt-" files in `folder`.
std::set<std::string> oldDownloads(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const auto name = e.path().filename().string();
    if (name.rfind("alt-", 0) == 0) names.insert(name);
  }
  return names;
}

// Log lines from `after` on that begin with `start`.
int loggedCount(const std::string& start, std::int64_t after) {
  int n = 0;
  for (const auto& e : core::Log::shared().entries()) {
    n += e.id > after && e.text.rfind(start, 0) == 0;
  }
  return n;
}

std::int64_t lastLogId() {
  const auto entries = core::Log::shared().entries();
  return entries.empty() ? 0 : entries.back().id;
}

class PatchGui : public testing::Test {
 protected:
  // Each test process downloads old videos into a temporary folder of its own, so the check
  // for files left behind sees only its own, whatever other tests run beside it.
  static void SetUpTestSuite() {
    ownTemp() =
        std::filesystem::temp_directory_path() / ("vistaro-patch-" + std::to_string(getpid()));
    std::filesystem::create_directories(ownTemp());
    gtk_init(nullptr, nullptr);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(ownTemp()); }
  static std::filesystem::path& ownTemp() {
    static std::filesystem::path path;
    return path;
  }
  void SetUp() override {
    testsupport::addFilmPages(server_);
    renderer_.settings().readinessInterval = 10ms;
    // A busy machine may take longer than the renderer's half minute to load a page; the load
    // limit itself is tested with the film pages.
    renderer_.settings().loadLimit = testsupport::kPatience;
    renderer_.settings().sectionProgram.clear();
    renderer_.settings().api = &api_;
    renderer_.settings().shortestPatch = 0;  // the fixture's pages last 2 s
    renderer_.settings().temporaryFolder = ownTemp();
    downloadsBefore_ = oldDownloads(ownTemp());
    logStart_ = lastLogId();
  }
  bool logged(const std::string& start) const { return ::loggedCount(start, logStart_) > 0; }
  int loggedCount(const std::string& start) const { return ::loggedCount(start, logStart_); }
  void TearDown() override {
    EXPECT_EQ(oldDownloads(ownTemp()), downloadsBefore_) << "ein altes Video blieb liegen";
    EXPECT_EQ(renderer_.mainPage(), nullptr);
    EXPECT_EQ(renderer_.extraPages(), 0u);
  }

  // An old video made by our writer: white, with the frame number coded in its corner; the
  // frames in `dark` are black but for the corner.
  std::string oldVideo(int frames, int width = kWidth, int height = kHeight,
                       const std::set<int>& dark = {}) {
    PageVideoRenderer::Job j;
    j.width = width;
    j.height = height;
    j.fps = kFps;
    const auto file = sources_ / "alt.mp4";
    auto writer = runTask(pagevideo::makeWriter(j, file));
    for (int i = 0; i < frames; ++i) {
      auto f = writer->pool()->take();
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          auto* p = f->row(y) + std::size_t(x) * 4;
          const int v = inCorner(x, y) ? code(i) : dark.count(i) ? 0 : 255;
          p[0] = p[1] = p[2] = std::uint8_t(v);
          p[3] = 255;
        }
      }
      runTask(writer->append(f, i));
    }
    runTask(writer->finish(frames));
    writer.reset();
    return fileBytes(file);
  }

  PageVideoRenderer::Job job(const std::string& color, bool hevc = false) const {
    PageVideoRenderer::Job j;
    j.width = kWidth;
    j.height = kHeight;
    j.fps = kFps;
    j.loop = true;
    j.hevc = hevc;
    json page = {
        {"duration_ms", 2000}, {"intro_ms", 0}, {"loop_ms", 2000}, {"layout", layout(color)}};
    j.pages = json::array({page});
    j.previous =
        PageVideoRenderer::Previous{server_.base() + "/alt.mp4", layout("#ff0000"), kOldLoop, 3};
    return j;
  }
  std::string base() const { return server_.base() + "/"; }

  // The files left in the output folder besides `keep`.
  std::vector<std::string> othersThan(const std::filesystem::path& keep) const {
    std::vector<std::string> others;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      if (e.path() != keep) others.push_back(e.path().filename().string());
    }
    return others;
  }

  testsupport::TempDir dir_;
  testsupport::TempDir sources_;
  testsupport::FakeServer server_;
  server::APIClient api_{server_.base(), std::nullopt};
  PageVideoRenderer renderer_;
  std::set<std::string> downloadsBefore_;
  std::int64_t logStart_ = 0;
};

// Patched frames: the new (green) block where the page has it in frame i, the old video's
// content (its coded corner of frame i, no blue block) outside the patch.
void expectPatched(const std::vector<VideoFrame>& frames) {
  ASSERT_EQ(int(frames.size()), kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const auto& f = frames[std::size_t(i)];
    const auto* g = pixel(f, 20 + 5 * i + 20, 40);
    EXPECT_TRUE(g[1] > 200 && g[0] < 60 && g[2] < 60) << "Bild " << i;
    const auto* left = pixel(f, 20 + 5 * i - 4, 40);
    EXPECT_GT(left[0], 200) << "Bild " << i;
    const auto* outside = pixel(f, 40, 140);  // the blue block is not in the old video
    EXPECT_GT(outside[0], 200);
    EXPECT_GT(outside[2], 200);
    EXPECT_NEAR(pixel(f, 300, 160)[1], code(i), 8) << "Bild " << i;
  }
}

class PatchSections : public PatchGui, public testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Sections, PatchSections, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Helfer" : "Filmseiten"; });

TEST_P(PatchSections, OneChangedBlockIsPatchedOverTheOldVideo) {
  server_.addFile("/alt.mp4", oldVideo(kFrames), "video/mp4");
  if (GetParam()) renderer_.settings().sectionProgram = VISTARO_SECTION_PROGRAM;
  renderer_.settings().parallel = 2;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  renderer_.settings().onProgress = [&](std::int64_t d, std::int64_t t) {
    progress.emplace_back(d, t);
  };
  const auto out = dir_ / "seite.teil";
  const auto loop =
      runTask(renderer_.render(job("#00ff00"), base(), out), testsupport::kLongPatience).loop;
  EXPECT_TRUE(renderer_.result().patched);
  EXPECT_EQ(renderer_.result().note.rfind("geflickt: ", 0), 0u) << renderer_.result().note;
  ASSERT_TRUE(loop);
  EXPECT_DOUBLE_EQ(loop->loop, 2.0);
  EXPECT_TRUE(logged("Seitenvideo geflickt: vorbereiten "));
  EXPECT_FALSE(logged("Seitenvideo geflickt: Bild"));
  EXPECT_EQ(loggedCount("Seitenvideo geflickt: vorbereiten "), 1);
  bool twoPages = false;
  for (const auto& e : core::Log::shared().entries()) {
    twoPages |=
        e.id > logStart_ && e.text.find(" 20 Bilder mit 2 Filmseiten ") != std::string::npos;
  }
  EXPECT_TRUE(twoPages);
  EXPECT_EQ(renderer_.result().areaFrames, kFrames);  // both sections drew the area on small pages
  // The second section starts at frame 10 on a page of its own and reads from frame 9.5 on:
  // every frame shows its own old frame's code.
  expectPatched(decode(out));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(std::int64_t(kFrames), std::int64_t(kFrames)));
  EXPECT_TRUE(othersThan(out).empty());
}

// A block that moves farther in the new layout needs a larger patch than where the old
// layout's block went: the area film pages opened for that give way to ones of the patch's
// area, in this process and in the helper, and every frame's area is drawn by one.
TEST_P(PatchSections, ABlockMovingFartherIsDrawnByAreaPagesOfThePatchsArea) {
  server_.addFile("/alt.mp4", oldVideo(kFrames), "video/mp4");
  if (GetParam()) renderer_.settings().sectionProgram = VISTARO_SECTION_PROGRAM;
  renderer_.settings().parallel = 2;
  auto j = job("#00ff00");
  j.pages[0]["layout"]["blocks"][0]["dx"] = 160;  // 8 pixels a frame instead of 5
  const auto out = dir_ / "seite.teil";
  runTask(renderer_.render(j, base(), out), testsupport::kLongPatience);
  EXPECT_TRUE(renderer_.result().patched) << renderer_.result().note;
  EXPECT_EQ(renderer_.result().areaFrames, kFrames);
  const auto frames = decode(out);
  ASSERT_EQ(int(frames.size()), kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const auto& f = frames[std::size_t(i)];
    const auto* g = pixel(f, 20 + 8 * i + 20, 40);
    EXPECT_TRUE(g[1] > 200 && g[0] < 60 && g[2] < 60) << "Bild " << i;
    EXPECT_NEAR(pixel(f, 300, 160)[1], code(i), 8) << "Bild " << i;
  }
  EXPECT_TRUE(othersThan(out).empty());
}

// The patched area is drawn by a film page of the area's size wherever that draws exactly what
// the whole page draws there, also where the page measures in the viewport's units. A page
// that draws otherwise inside it is caught on the section's first frame and the whole page
// draws the area instead.
TEST_F(PatchGui, TheAreaIsDrawnByASmallFilmPageOnlyWhereItDrawsTheSame) {
  struct Row {
    std::string name;
    std::string variant;
    bool vw;
    bool small;
  };
  const std::vector<Row> rows = {
      {"Pixel", "", false, true},
      {"Viewport-Einheiten", "", true, true},
      {"im Rahmen anders", "frame-aware/", false, false},
  };
  server_.addFile("/alt.mp4", oldVideo(kFrames), "video/mp4");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    logStart_ = lastLogId();
    auto j = job("#00ff00");
    j.pages[0]["layout"] = layout("#00ff00", row.vw);
    j.previous->layout = layout("#ff0000", row.vw);
    const auto out = dir_ / "seite.teil";
    runTask(renderer_.render(j, server_.base() + "/" + row.variant, out),
            testsupport::kLongPatience);
    EXPECT_TRUE(renderer_.result().patched) << renderer_.result().note;
    expectPatched(decode(out));
    EXPECT_EQ(renderer_.result().areaFrames, row.small ? kFrames : 0);
    EXPECT_EQ(loggedCount("Seitenvideo geflickt: Ausschnitt-Filmseite zeichnet Bild 0 anders als "
                          "die ganze ("),
              row.small ? 0 : 1);
  }
}

// A section helper's lines name the job as the renderer's own do.
TEST_F(PatchGui, ASectionHelpersLinesNameTheJob) {
  server_.addFile("/alt.mp4", oldVideo(kFrames), "video/mp4");
  renderer_.settings().sectionProgram = VISTARO_SECTION_PROGRAM;
  renderer_.settings().parallel = 2;
  renderer_.settings().key = "seite-7";
  const auto out = dir_ / "seite.teil";
  runTask(renderer_.render(job("#00ff00"), server_.base() + "/frame-aware/", out),
          testsupport::kLongPatience);
  EXPECT_TRUE(renderer_.result().patched) << renderer_.result().note;
  // Section 0 on this process's film page, section 1 (from frame 10) in the helper.
  for (const char* frame : {"0", "10"}) {
    EXPECT_EQ(loggedCount(std::string("Seitenvideo seite-7 geflickt: Ausschnitt-Filmseite "
                                      "zeichnet Bild ") +
                          frame + " anders als die ganze ("),
              1)
        << frame;
  }
  EXPECT_EQ(loggedCount("Seitenvideo geflickt"), 0);
  expectPatched(decode(out));
}

// Also a layout written otherwise that the page's diff finds unchanged: the pages that began
// to open beside the main one for a patch are closed again.
TEST_F(PatchGui, AnUnchangedLayoutDeliversTheOldVideoByteForByte) {
  const std::string bytes = oldVideo(kFrames);
  server_.addFile("/alt.mp4", bytes, "video/mp4");
  renderer_.settings().parallel = 2;
  for (const bool rewritten : {false, true}) {
    SCOPED_TRACE(rewritten ? "anders geschrieben" : "gleich");
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    renderer_.settings().onProgress = [&](std::int64_t d, std::int64_t t) {
      progress.emplace_back(d, t);
    };
    auto j = job("#ff0000");
    if (rewritten) j.pages[0]["layout"]["notiz"] = "zeichnet nichts";
    const auto out = dir_ / "seite.teil";
    const auto loop = runTask(renderer_.render(j, base(), out), testsupport::kLongPatience).loop;
    EXPECT_EQ(renderer_.result().note, "unverändert");
    EXPECT_TRUE(renderer_.result().patched);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->text(), kOldLoop);
    EXPECT_EQ(fileBytes(out), bytes);
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}}));
    EXPECT_EQ(renderer_.extraPages(), 0u);
  }
}

// Every doubt about the old video ends in the whole render, noted with the reason.
TEST_F(PatchGui, ABadOldVideoFallsBackToTheWholeRender) {
  struct Row {
    std::string name;
    std::function<void()> serve;
    bool hevc;
    std::string reason;
    std::string color = "#ff0000";  // the new layout's block: red is the old layout's
  };
  const std::string good = oldVideo(kFrames);
  const std::string small = oldVideo(kFrames, 160, 90);
  const std::vector<Row> rows = {
      {"404", [&] { server_.script("GET", "/alt.mp4", testsupport::ScriptedReply::empty(404)); },
       false, "altes Video fehlt"},
      {"206",
       [&] {
         testsupport::ScriptedReply r;
         r.status = 206;
         r.body = good;
         r.contentType = "video/mp4";
         server_.script("GET", "/alt.mp4", r);
       },
       false, "altes Video fehlt"},
      {"zu groß",
       [&] {
         testsupport::StreamedReply r;
         r.contentType = "video/mp4";
         r.size = 17ull * 1024 * 1024;
         server_.scriptStream("GET", "/alt.mp4", r);
       },
       false, "altes Video zu groß"},
      {"hängt",
       [&] {
         testsupport::ScriptedReply r;
         r.body = good;
         r.contentType = "video/mp4";
         r.stall = true;
         server_.script("GET", "/alt.mp4", r);
       },
       false, "altes Video fehlt"},
      {"Größe", [&] { server_.addFile("/alt.mp4", small, "video/mp4"); }, false,
       "altes Video andere Größe"},
      {"Codec", [&] { server_.addFile("/alt.mp4", good, "video/mp4"); }, true,
       "altes Video anders kodiert"},
      {"kein Video, Block neu",
       [&] { server_.addFile("/alt.mp4", std::string(4096, 'x'), "video/mp4"); }, false,
       "altes Video lässt sich nicht lesen", "#00ff00"},
  };
  renderer_.settings().oldVideoLimit = 2s;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.serve();
    const auto out = dir_ / "seite.teil";
    runTask(renderer_.render(job(row.color, row.hevc), base(), out), testsupport::kLongPatience);
    EXPECT_FALSE(renderer_.result().patched);
    EXPECT_EQ(renderer_.result().note.rfind("ganz: " + row.reason + " (Flick-Versuch ", 0), 0u)
        << renderer_.result().note;
    const auto frames = decode(out);
    ASSERT_EQ(int(frames.size()), kFrames);
    EXPECT_GT(pixel(frames[0], 40, 140)[0], 180);  // the page's own blue block: rendered whole
    EXPECT_EQ(oldDownloads(ownTemp()), downloadsBefore_);
  }
}

// Where the old frame does not fit the page around the area (the seam would show), the frame
// is the page's whole picture; the frames after it are patched again at their own moments.
TEST_F(PatchGui, FramesWhoseSeamShowsAreTakenWhole) {
  server_.addFile("/alt.mp4", oldVideo(kFrames, kWidth, kHeight, {4, 5}), "video/mp4");
  const auto out = dir_ / "seite.teil";
  runTask(renderer_.render(job("#00ff00"), base(), out), testsupport::kLongPatience);
  EXPECT_TRUE(renderer_.result().patched) << renderer_.result().note;
  EXPECT_NE(renderer_.result().note.find(", 2 Bilder ganz"), std::string::npos)
      << renderer_.result().note;
  const auto frames = decode(out);
  ASSERT_EQ(int(frames.size()), kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const bool whole = i == 4 || i == 5;
    // The page's own blue block shows only in the frames taken whole.
    EXPECT_EQ(pixel(frames[std::size_t(i)], 40, 140)[0] > 180 &&
                  pixel(frames[std::size_t(i)], 40, 140)[2] < 80,
              whole)
        << "Bild " << i;
    const auto* g = pixel(frames[std::size_t(i)], 20 + 5 * i + 20, 40);
    EXPECT_TRUE(g[1] > 200 && g[0] < 60 && g[2] < 60) << "Bild " << i;
    if (!whole) {
      EXPECT_NEAR(pixel(frames[std::size_t(i)], 300, 160)[1], code(i), 8) << "Bild " << i;
    }
  }
}

// A seam showing on more than a quarter of the frames ends the patch at the frame that tips
// the count, while the next frame is already being drawn by the area page: the refusal names
// that frame, the page is rendered whole, and no page or file stays behind.
TEST_F(PatchGui, TooManySeamsEndThePatchAtTheFrameThatTipsTheCount) {
  server_.addFile("/alt.mp4", oldVideo(kFrames, kWidth, kHeight, {4, 5, 6, 7, 8, 9, 10, 11}),
                  "video/mp4");
  const auto out = dir_ / "seite.teil";
  runTask(renderer_.render(job("#00ff00"), base(), out), testsupport::kLongPatience);
  EXPECT_FALSE(renderer_.result().patched);
  EXPECT_EQ(
      renderer_.result().note.rfind("ganz: Kante sichtbar bei 6 Bildern, zuletzt Bild 9 (", 0), 0u)
      << renderer_.result().note;
  const auto frames = decode(out);
  ASSERT_EQ(int(frames.size()), kFrames);
  // The page's own blue block, which the old video lacks: rendered whole.
  EXPECT_TRUE(pixel(frames[0], 40, 140)[0] > 180 && pixel(frames[0], 40, 140)[2] < 80);
  EXPECT_TRUE(othersThan(out).empty());
}

TEST_F(PatchGui, AnOldVideoTooShortFailsItsSectionAndLeavesNoFile) {
  server_.addFile("/alt.mp4", oldVideo(14), "video/mp4");
  renderer_.settings().parallel = 2;
  const auto out = dir_ / "seite.teil";
  runTask(renderer_.render(job("#00ff00"), base(), out), testsupport::kLongPatience);
  EXPECT_EQ(renderer_.result().note.rfind("ganz: altes Video zu kurz (14) (Flick-Versuch ", 0), 0u)
      << renderer_.result().note;
  EXPECT_EQ(decode(out).size(), std::size_t(kFrames));
  EXPECT_TRUE(othersThan(out).empty());
}

// A patch that cannot pay is not tried: a page too short, or a 10-bit HEVC page (its encoder
// takes every frame whole anyway). The page is rendered whole at once, with no film page
// loaded for the attempt, and the log says why; an unchanged layout still keeps its old video.
TEST_F(PatchGui, APatchThatCannotPayIsRenderedWhole) {
  struct Row {
    std::string name;
    double shortest;
    bool hevc;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"kurz", 5, false, "Flicken lohnt nicht: Seite 2.0 s kürzer als 5 s"},
      {"HEVC", 0, true, "Flicken lohnt nicht: 10-Bit-HEVC wird ganz kodiert"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string old = oldVideo(kFrames);
    server_.addFile("/alt.mp4", old, "video/mp4");
    renderer_.settings().shortestPatch = row.shortest;
    const auto out = dir_ / "seite.teil";
    const auto mark = lastLogId();
    // The film page loads of a whole render of the same page, for comparison.
    auto plain = job("#00ff00", row.hevc);
    plain.previous.reset();
    auto loads = [&] { return server_.requestsTo("GET", "/player/film.html").size(); };
    const auto before = loads();
    runTask(renderer_.render(plain, base(), out), testsupport::kLongPatience);
    const auto wholeLoads = loads() - before;
    runTask(renderer_.render(job("#00ff00", row.hevc), base(), out), testsupport::kLongPatience);
    EXPECT_FALSE(renderer_.result().patched);
    EXPECT_EQ(renderer_.result().note.rfind("ganz: " + row.reason + " (Flick-Versuch ", 0), 0u)
        << renderer_.result().note;
    EXPECT_EQ(::loggedCount("Seitenvideo: ganz: " + row.reason, mark), 1);
    EXPECT_EQ(decode(out).size(), std::size_t(kFrames));
    EXPECT_EQ(loads() - before, 2 * wholeLoads);

    if (row.hevc) continue;  // the old video here is H.264
    runTask(renderer_.render(job("#ff0000"), base(), out), testsupport::kLongPatience);
    EXPECT_EQ(renderer_.result().note, "unverändert");
    EXPECT_EQ(fileBytes(out), old);
  }
}

// Something that differs outside the changed blocks (a strip the page's diff overlooks)
// refuses the patch once both layouts were photographed, beside the old video's download: the
// page is rendered whole, with the strip, and neither the old video nor a film page stays.
TEST_F(PatchGui, APageThatDiffersOutsideTheChangedBlocksIsRenderedWhole) {
  server_.addFile("/alt.mp4", oldVideo(kFrames), "video/mp4");
  renderer_.settings().parallel = 2;
  auto j = job("#00ff00");
  j.pages[0]["layout"]["stripe"] = "#ff00ff";
  const auto out = dir_ / "seite.teil";
  runTask(renderer_.render(j, base(), out), testsupport::kLongPatience);
  EXPECT_EQ(renderer_.result().note.rfind("ganz: außerhalb anders (", 0), 0u)
      << renderer_.result().note;
  EXPECT_FALSE(renderer_.result().patched);
  const auto frames = decode(out);
  ASSERT_EQ(frames.size(), std::size_t(kFrames));
  const auto* strip = pixel(frames[0], 160, kHeight - 4);
  EXPECT_TRUE(strip[0] > 200 && strip[1] < 60 && strip[2] > 200);
  EXPECT_TRUE(othersThan(out).empty());
}

TEST_F(PatchGui, AFilmPageWithoutDiffRendersWhole) {
  server_.addFile("/alt.mp4", oldVideo(kFrames), "video/mp4");
  const auto out = dir_ / "seite.teil";
  runTask(renderer_.render(job("#00ff00"), server_.base() + "/no-diff/", out),
          testsupport::kLongPatience);
  EXPECT_EQ(renderer_.result().note.rfind("ganz: Filmseite alt (Flick-Versuch ", 0), 0u)
      << renderer_.result().note;
  EXPECT_FALSE(renderer_.result().patched);
  EXPECT_EQ(decode(out).size(), std::size_t(kFrames));
}

// The old layout's loop is checked before anything of the new layout's sampling counts, also
// when both are sampled at once; a run allowed one film page samples them one after the other.
TEST_F(PatchGui, TheOldLayoutsLoopDecidesBeforeTheNewSampling) {
  server_.addFile("/alt.mp4", oldVideo(kFrames), "video/mp4");
  for (const std::int64_t pages : {2, 1}) {
    SCOPED_TRACE(std::to_string(pages) + " Filmseiten");
    renderer_.settings().parallel = 2;
    renderer_.settings().pagesAllowed = [pages] { return pages; };
    auto j = job("#00ff00");
    j.pages[0]["layout"]["rects_fail"] = true;  // the new layout's sampling fails
    j.previous->layout["loop_ms"] = 3000;       // the old layout loops otherwise than its video
    const auto out = dir_ / "seite.teil";
    runTask(renderer_.render(j, base(), out), testsupport::kLongPatience);
    EXPECT_EQ(
        renderer_.result().note.rfind("ganz: Schleife alt 0.0000,3.0000 ≠ Video 0.0000,2.0000 "
                                      "(Flick-Versuch ",
                                      0),
        0u)
        << renderer_.result().note;
    EXPECT_EQ(decode(out).size(), std::size_t(kFrames));
  }
}

TEST_F(PatchGui, APageThatClaimsStillnessIsCaughtOnce) {
  server_.addFile("/alt.mp4", oldVideo(kFrames), "video/mp4");
  auto j = job("#00ff00");
  j.pages[0]["lies"] = true;
  const auto out = dir_ / "seite.teil";
  runTask(renderer_.render(j, base(), out), testsupport::kLongPatience);
  EXPECT_TRUE(renderer_.result().patched) << renderer_.result().note;
  // Frames 1 … 9 reuse frame 0's picture; frame 10 shows the block moved.
  EXPECT_EQ(renderer_.result().stillFrames, 9);
  EXPECT_EQ(loggedCount("Seitenvideo geflickt: Bild 10 stand nicht still – ab hier jedes Bild"), 1);
  const auto frames = decode(out);
  ASSERT_EQ(int(frames.size()), kFrames);
  EXPECT_GT(pixel(frames[15], 20 + 5 * 15 + 20, 40)[1], 200);  // fresh again from frame 10 on
}

TEST_F(PatchGui, CancellingDuringSamplingRendersNothing) {
  server_.addFile("/alt.mp4", oldVideo(kFrames), "video/mp4");
  auto j = job("#00ff00");
  j.pages[0]["slow_ms"] = 200;
  const auto out = dir_ / "seite.teil";
  testsupport::Started<pagevideo::RenderResult> task(renderer_.render(j, base(), out));
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
  while (!renderer_.mainPage() && !task.done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE) || (g_usleep(200), true);
  }
  task.cancel();
  ASSERT_TRUE(task.runUntilDone());
  EXPECT_THROW(task.get(), async::Cancelled);
  EXPECT_EQ(renderer_.result().note, "ganz");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(logged("Seitenvideo: ganz: "));
}

TEST_F(PatchGui, CancellingWhilePatchingLeavesNoPageAndNoFile) {
  // Stopped amid the patched frames of two sections: the old video and the section files are
  // gone, no film page stays open, and nothing is rendered whole.
  server_.addFile("/alt.mp4", oldVideo(kFrames), "video/mp4");
  renderer_.settings().parallel = 2;
  const auto out = dir_ / "seite.teil";
  testsupport::Started<pagevideo::RenderResult> task(renderer_.render(job("#00ff00"), base(), out));
  renderer_.settings().onProgress = [&](std::int64_t, std::int64_t) { task.cancel(); };
  ASSERT_TRUE(task.runUntilDone(testsupport::kLongPatience));
  EXPECT_THROW(task.get(), async::Cancelled);
  renderer_.settings().onProgress = {};
  EXPECT_EQ(renderer_.result().note, "ganz");
  EXPECT_TRUE(othersThan(out).empty());
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
