// Real film pages under Xvfb: the fixture page served by the fake server, opened off-screen by
// the renderer, driven frame by frame and snapshotted.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "BlockPage.h"
#include "FailureText.h"
#include "MediaFiles.h"
#include "async/Gio.h"
#include "core/Log.h"
#include "pagevideo/render/FilmScripts.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "platform/image/ImageDecoding.h"
#include "platform/media/FramePool.h"
#include "support/FakeServer.h"
#include "support/FilmPageFixture.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pagevideo::PageVideoRenderer;
using testsupport::runTask;
using testsupport::Started;
using FilmView = PageVideoRenderer::FilmView;

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// A page of 10 s: a red block that moves 200 pixels to the right and a blue one that stays.
json blockPage() { return pagevideotest::blockPage(10000, 200); }

struct Pixel {
  int b, g, r;
  bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pixel& p) {
  return os << "(r " << p.r << ", g " << p.g << ", b " << p.b << ")";
}
Pixel at(const platform::media::VideoFrame& f, int x, int y) {
  const auto* p = f.row(y) + std::size_t(x) * 4;
  return {p[0], p[1], p[2]};
}
const Pixel kWhite{255, 255, 255}, kRed{0, 0, 255}, kBlue{255, 0, 0};

// A reply that sends half a page and then nothing.
testsupport::ScriptedReply stalled() {
  testsupport::ScriptedReply reply;
  reply.contentType = "text/html";
  reply.body = std::string(4096, ' ');
  reply.stall = true;
  return reply;
}

using pagevideotest::failureText;

template <class T>
std::string failureOf(async::Task<T> task,
                      std::chrono::milliseconds watchdog = testsupport::kPatience) {
  return failureText([&] { runTask(std::move(task), watchdog); });
}

using testsupport::runLoopUntil;

class FilmPageGui : public testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  void SetUp() override {
    testsupport::addFilmPages(server_);
    renderer_.settings().readinessInterval = 10ms;
    // A busy machine may take longer than the renderer's half minute to load a page; the load
    // limit itself is tested below.
    renderer_.settings().loadLimit = testsupport::kPatience;
  }

  std::string base(const std::string& variant = "") const {
    return server_.base() + (variant.empty() ? "/" : "/" + variant + "/");
  }

  FilmView* open(const std::string& variant = "") {
    return runTask(renderer_.open(kWidth, kHeight, base(variant)));
  }

  json eval(FilmView* view, const std::string& script) { return runTask(view->evaluate(script)); }
  json call(FilmView* view, const std::string_view body, json args = json::object()) {
    return runTask(view->call(std::string(body), std::move(args)));
  }

  void serveGreenClip() { pagevideotest::serveGreenClip(server_); }

  // Whether the middle of a snapshot is the clip's green (after the round trip through 4:2:0).
  static bool greenInTheMiddle(const platform::media::VideoFrame& frame) {
    Pixel centre = at(frame, kWidth / 2, kHeight / 2);
    return centre.r < 40 && centre.g > 200 && centre.b < 40;
  }

  testsupport::FakeServer server_;
  PageVideoRenderer renderer_;
};

TEST_F(FilmPageGui, OpensOffScreenAtThePixelSizeWithTheShimInPlace) {
  FilmView* view = open();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(renderer_.mainPage(), view);
  EXPECT_EQ(eval(view, std::string(pagevideo::film::kWindowSize)), "320x180 @1");
  // Hanging off the bottom-right corner of the 1920 × 1080 screen by 2 pixels.
  EXPECT_EQ(view->place(), (platform::web::ScreenRect{1918, 1078, kWidth, kHeight}));
  EXPECT_EQ(eval(view,
                 "window.__film.real.requestAnimationFrame.toString().indexOf("
                 "'postMessage') >= 0"),
            true);
  // Callbacks go through the message channel, so they come without a display refresh.
  EXPECT_EQ(call(view,
                 "var n = 0; for (var i = 0; i < 50; i++) { await new Promise(function (r) { "
                 "window.__film.real.requestAnimationFrame(function () { n++; r(); }); }); } "
                 "return n;"),
            50);
}

TEST_F(FilmPageGui, ReadinessAndFonts) {
  // Without fonts the catalogue answers "ohne" and the page is used normally.
  FilmView* plain = open();
  EXPECT_EQ(call(plain, pagevideo::film::kReportedFonts), "ohne");

  FilmView* fonts = open("fonts");
  EXPECT_EQ(eval(fonts, "window.__fontsAsked"), 1);
  EXPECT_EQ(call(fonts, pagevideo::film::kReportedFonts), "liste 2");

  // Ready one second after loading: a later poll finds it.
  FilmView* late = open("late-ready");
  EXPECT_EQ(eval(late, std::string(pagevideo::film::kReadiness)), true);

  // Never ready: the main page fails after the last poll, an extra page gives none and stays.
  renderer_.settings().readinessInterval = 2ms;
  EXPECT_EQ(failureOf(renderer_.open(kWidth, kHeight, base("never-ready"))),
            "Filmseite nicht bereit");
  FilmView* extra = runTask(renderer_.openExtraView(kWidth, kHeight, base("never-ready")));
  EXPECT_EQ(extra, nullptr);
  ASSERT_EQ(renderer_.extraPages(), 1u);
  renderer_.closeAll();
  EXPECT_EQ(renderer_.extraPages(), 0u);
  EXPECT_EQ(renderer_.mainPage(), nullptr);
}

TEST_F(FilmPageGui, LoadFailures) {
  // Nothing listens at a closed server's address.
  std::string closed = std::make_unique<testsupport::FakeServer>()->base() + "/";
  std::string refused = failureOf(renderer_.open(kWidth, kHeight, closed));
  EXPECT_EQ(refused.rfind("Filmseite lädt nicht: ", 0), 0u) << refused;
  EXPECT_GT(refused.size(), std::string("Filmseite lädt nicht: ").size());

  // Only web and file addresses are loaded.
  EXPECT_EQ(failureOf(renderer_.open(kWidth, kHeight, "javascript:alert(1)")),
            "Filmseite lädt nicht: Adresse nicht erlaubt");

  // A page that never arrives runs into the load limit.
  server_.script("GET", "/slow/player/film.html", stalled());
  renderer_.settings().loadLimit = 300ms;
  EXPECT_EQ(failureOf(renderer_.open(kWidth, kHeight, base("slow"))),
            "Filmseite lädt nicht: Zeitüberschreitung bei der Anforderung");
  renderer_.settings().loadLimit = testsupport::kPatience;

  // An extra page fails with the navigation error itself.
  try {
    runTask(renderer_.openExtraView(kWidth, kHeight, closed));
    ADD_FAILURE() << "kein Fehler";
  } catch (const async::GioError& e) {
    EXPECT_NE(std::string(e.what()), "");
  }

  // A script error of the shim ends the open in German; the engine's words go to the log.
  EXPECT_EQ(failureOf(renderer_.open(kWidth, kHeight, base("no-real"))), "Filmseite nicht bereit");
  bool detailLogged = false;
  for (const auto& e : core::Log::shared().entries()) {
    detailLogged |= e.text.rfind("Seitenvideo: Filmseite nicht bereit (", 0) == 0 &&
                    e.text.find("__film") != std::string::npos;
  }
  EXPECT_TRUE(detailLogged);
}

TEST_F(FilmPageGui, ClosingAllEndsPendingLoadsWithAbgebrochen) {
  server_.script("GET", "/slow/player/film.html", stalled());
  server_.script("GET", "/slow/player/film.html", stalled());
  Started<FilmView*> main(renderer_.open(kWidth, kHeight, base("slow")));
  Started<FilmView*> extra(renderer_.openExtraView(kWidth, kHeight, base("slow")));
  EXPECT_FALSE(main.runUntilDone(300ms));
  EXPECT_TRUE(renderer_.mainPageLoading());
  renderer_.closeAll();
  ASSERT_TRUE(main.runUntilDone());
  ASSERT_TRUE(extra.runUntilDone());
  EXPECT_EQ(failureText([&] { main.get(); }), "abgebrochen");
  EXPECT_EQ(failureText([&] { extra.get(); }), "abgebrochen");
  // Closing again, with nothing open, does nothing.
  renderer_.closeAll();
}

TEST_F(FilmPageGui, AnEndedWebProcessEndsTheRenderAndSaysSo) {
  // While the main page's load is pending, the open fails with it.
  PageVideoRenderer other;
  server_.script("GET", "/slow/player/film.html", stalled());
  Started<FilmView*> pending(other.open(kWidth, kHeight, base("slow")));
  EXPECT_FALSE(pending.runUntilDone(300ms));
  other.mainPage()->terminateWebProcess();
  ASSERT_TRUE(pending.runUntilDone());
  EXPECT_EQ(failureText([&] { pending.get(); }), "Web-Prozess beendet");

  // While it renders frames, the render ends, reported as what happened, with every film page
  // closed and no file left.
  testsupport::TempDir dir;
  PageVideoRenderer::Job job;
  job.width = kWidth;
  job.height = kHeight;
  job.fps = 10;
  job.pages = json::array({blockPage()});
  bool started = false;
  renderer_.settings().onProgress = [&](std::int64_t, std::int64_t) { started = true; };
  Started<pagevideo::RenderResult> render(renderer_.render(job, base(), dir.path() / "a.teil"));
  ASSERT_TRUE(runLoopUntil([&] { return started; }));
  ASSERT_NE(renderer_.mainPage(), nullptr);
  renderer_.mainPage()->terminateWebProcess();
  ASSERT_TRUE(render.runUntilDone());
  EXPECT_EQ(failureText([&] { render.get(); }), "Web-Prozess beendet");
  EXPECT_EQ(renderer_.mainPage(), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  renderer_.settings().onProgress = {};
}

TEST_F(FilmPageGui, FrameThenSnapshotShowsTheBlocksWhereTheyStand) {
  FilmView* view = open();
  json setup = call(view, pagevideo::film::kSetupWithLoopReason,
                    {{"pages", json::array({blockPage()})}, {"loop", false}, {"fps", 30}});
  EXPECT_EQ(setup, json::array({10000, -1, 0, "aus"}));
  auto pool = platform::media::FramePool::make(platform::media::PixelFormat::bgra, kWidth, kHeight);

  struct Row {
    double t;
    int redX;  // left edge of the red block
  };
  for (Row row : {Row{0, 20}, Row{5000, 120}, Row{10000, 220}}) {
    SCOPED_TRACE(row.t);
    // Snapshots show the same pixels after the page was played through the graphics stack.
    if (row.t == 5000) view->setGraphicsDrawing(true);
    call(view, pagevideo::film::kFrame, {{"t", row.t}});
    if (row.t == 5000) view->setGraphicsDrawing(false);
    auto frame = runTask(view->snapshot(pool));
    ASSERT_EQ(frame->width, kWidth);
    ASSERT_EQ(frame->height, kHeight);
    EXPECT_EQ(at(*frame, row.redX + 20, 40), kRed);
    EXPECT_EQ(at(*frame, row.redX - 5, 40), kWhite);
    EXPECT_EQ(at(*frame, row.redX + 45, 40), kWhite);
    EXPECT_EQ(at(*frame, 40, 140), kBlue);
    EXPECT_EQ(at(*frame, 300, 170), kWhite);
  }
  // The page's own change report and block areas come through the same calls.
  EXPECT_EQ(call(view, pagevideo::film::kFrameUnchanged, {{"t", 10000.0}}), true);
  EXPECT_EQ(
      call(view, pagevideo::film::kFramesRects, {{"ts", {0.0, 5000.0}}, {"ids", {"rot", "blau"}}}),
      json::array({json::array({20, 20, 40, 140}), json::array({20, 20, 140, 140})}));
}

TEST_F(FilmPageGui, AVideoFrameShowsInTheSnapshot) {
  serveGreenClip();
  FilmView* view = open("video");
  call(view, pagevideo::film::kSetupDuration,
       {{"pages", json::array({json::object()})}, {"loop", false}, {"fps", 30}});
  auto pool = platform::media::FramePool::make(platform::media::PixelFormat::bgra, kWidth, kHeight);
  auto expectGreen = [&] { EXPECT_TRUE(greenInTheMiddle(*runTask(view->snapshot(pool)))); };
  call(view, pagevideo::film::kFrame, {{"t", 0.0}});
  expectGreen();

  // Played ahead through the graphics stack, as a section's warm-up does, and back to
  // drawing in software: the video still shows.
  view->setGraphicsDrawing(true);
  for (int i = 1; i <= 10; ++i) call(view, pagevideo::film::kFrame, {{"t", i * 100.0}});
  view->setGraphicsDrawing(false);
  expectGreen();
}

TEST_F(FilmPageGui, APageWithAVideoStaysInSoftwareDrawing) {
  // Through the graphics stack WebKit's video player can deadlock the web process; a page
  // without a video may switch.
  serveGreenClip();
  FilmView* view = open("video");
  call(view, pagevideo::film::kSetupDuration,
       {{"pages", json::array({json::object()})}, {"loop", false}, {"fps", 30}});
  call(view, pagevideo::film::kFrame, {{"t", 0.0}});
  EXPECT_FALSE(view->setGraphicsDrawing(true));
  renderer_.closeAll();

  view = open();
  call(view, pagevideo::film::kSetupDuration,
       {{"pages", json::array({blockPage()})}, {"loop", false}, {"fps", 30}});
  EXPECT_TRUE(view->setGraphicsDrawing(true));
  call(view, pagevideo::film::kFrame, {{"t", 100.0}});
  EXPECT_FALSE(view->setGraphicsDrawing(false));
}

TEST_F(FilmPageGui, AVideoThatComesLaterShowsInTheSnapshot) {
  serveGreenClip();
  FilmView* view = open();
  call(view, pagevideo::film::kSetupDuration,
       {{"pages", json::array({blockPage()})}, {"loop", false}, {"fps", 30}});
  auto pool = platform::media::FramePool::make(platform::media::PixelFormat::bgra, kWidth, kHeight);
  call(view, pagevideo::film::kFrame, {{"t", 0.0}});
  auto before = runTask(view->snapshot(pool));
  EXPECT_EQ(at(*before, 40, 140), kBlue);
  // Without a video nobody draws the page for its window: it counts as hidden.
  EXPECT_EQ(eval(view, "document.visibilityState"), "hidden");

  // The page puts a playing video over everything, as a page that starts one mid-film would.
  call(view,
       "var v = document.createElement('video');\n"
       "v.muted = true; v.loop = true; v.src = '/film/clip.mp4';\n"
       "v.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%;"
       "object-fit:fill;z-index:10';\n"
       "document.body.appendChild(v);\n"
       "v.play().catch(function () {});\n"
       "await new Promise(function (r) { (function check() {\n"
       "  if (v.readyState >= 2 && v.currentTime > 0) { r(); } else { setTimeout(check, 20); }\n"
       "})(); });\n"
       "return 1;");
  call(view, pagevideo::film::kFrame, {{"t", 100.0}});
  EXPECT_EQ(eval(view, "document.visibilityState"), "visible");
  EXPECT_TRUE(greenInTheMiddle(*runTask(view->snapshot(pool))));
}

// What works only in a page that is drawn, each started by a page that was hidden so far:
// the script resolves true once the feature did its work (false after two seconds).
TEST_F(FilmPageGui, WhatNeedsDrawingWorksWhenAPageStartsIt) {
  server_.addFile(
      "/film/blue.png",
      pagevideotest::ffmpegFile("-f lavfi -i color=c=0x0000ff:size=64x64 -frames:v 1", "blue.png"),
      "image/png");
  const std::string wait =
      "var done = false;\n"
      "var give = function () { done = true; };\n";
  const std::string until =
      "var t0 = performance.now();\n"
      "while (!done && performance.now() - t0 < 2000) {\n"
      "  await new Promise(function (r) { setTimeout(r, 20); });\n"
      "}\n"
      "return done;";
  const std::string box =
      "var box = document.createElement('div');\n"
      "box.style.cssText = 'position:absolute;left:0;top:0;width:50px;height:50px';\n"
      "document.body.appendChild(box);\n";
  struct Row {
    const char* what;
    std::string start;
  };
  const Row rows[] = {
      {"lazy image",
       "var img = document.createElement('img');\n"
       "img.loading = 'lazy'; img.onload = give; img.src = '/film/blue.png';\n"
       "document.body.appendChild(img);\n"},
      {"intersection observer", box + "new IntersectionObserver(give).observe(box);\n"},
      {"resize observer", box + "new ResizeObserver(give).observe(box);\n"},
      {"animation event",
       box + "var sheet = document.createElement('style');\n"
             "sheet.textContent = '@keyframes f { from { opacity: 1 } to { opacity: 0 } }';\n"
             "document.head.appendChild(sheet);\n"
             "box.addEventListener('animationend', give);\n"
             "box.style.animation = 'f 50ms';\n"},
      {"animation promise",
       box + "box.animate([{ opacity: 1 }, { opacity: 0 }], 50).finished.then(give);\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FilmView* view = open();
    call(view, pagevideo::film::kFrame, {{"t", 0.0}});
    EXPECT_EQ(eval(view, "document.visibilityState"), "hidden");
    EXPECT_EQ(call(view, wait + row.start + until), true);
    EXPECT_EQ(eval(view, "document.visibilityState"), "visible");
  }
}

TEST_F(FilmPageGui, StillIsAJpegOfTheMiddleOfThePage) {
  auto jpeg = runTask(renderer_.still(blockPage(), kWidth, kHeight, base()));
  EXPECT_EQ(renderer_.mainPage(), nullptr);
  auto image = platform::image::decodeImage(jpeg);
  ASSERT_EQ(image.width, kWidth);
  ASSERT_EQ(image.height, kHeight);
  auto near = [&](int x, int y, Pixel want) {
    const auto* p = image.rgb.data() + (std::size_t(y) * kWidth + std::size_t(x)) * 3;
    return std::abs(p[0] - want.r) < 24 && std::abs(p[1] - want.g) < 24 &&
           std::abs(p[2] - want.b) < 24;
  };
  // At 5000 ms, the middle of a page without loop, the red block's left edge is at 120.
  EXPECT_TRUE(near(140, 40, kRed));
  EXPECT_TRUE(near(40, 40, kWhite));
  EXPECT_TRUE(near(40, 140, kBlue));

  // A failing still closes its page as well.
  renderer_.settings().readinessInterval = 1ms;
  EXPECT_EQ(failureOf(renderer_.still(blockPage(), kWidth, kHeight, base("never-ready"))),
            "Filmseite nicht bereit");
  EXPECT_EQ(renderer_.mainPage(), nullptr);
}

}  // namespace

namespace {

TEST_F(FilmPageGui, StackedFilmPagesKeepTheirTimers) {
  std::vector<FilmView*> views{open()};
  for (int i = 0; i < 2; ++i) {
    views.push_back(runTask(renderer_.openExtraView(kWidth, kHeight, base())));
    ASSERT_NE(views.back(), nullptr);
  }
  runLoopUntil([] { return false; }, 300ms);
  for (FilmView* view : views) {
    // Pages without a video count as hidden (nothing is drawn for their windows), but their
    // timers must not be throttled to one a second, as a browser does for background tabs.
    EXPECT_EQ(eval(view, "document.visibilityState"), "hidden");
    json ms =
        call(view,
             "var t0 = performance.now(); for (var i = 0; i < 10; i++) { await new "
             "Promise(function (r) { setTimeout(r, 10); }); } return performance.now() - t0;");
    EXPECT_LT(ms.get<double>(), 900);
  }
}

}  // namespace
