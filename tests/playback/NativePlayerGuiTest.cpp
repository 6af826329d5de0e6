// A player window in native playback against the fake server, with real WebKitGTK and the
// GStreamer stage under the X server: the stage covers the web view and shows the screen's
// page video on screen; when the server refuses the screen, the live web player comes back.

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "async/Clock.h"
#include "core/Log.h"
#include "playback/FakePlayers.h"
#include "playback/NumberedVideo.h"
#include "playback/PlayerGui.h"
#include "playback/PlayerWindow.h"
#include "playback/StagePlayback.h"
#include "support/FakeServer.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using playback::PlayerWindow;
using Phase = playback::PlayerStatus::Phase;
using Rgb = std::array<int, 3>;
using testsupport::pumpFor;
using testsupport::pumpUntil;

const std::string kCode = "NATIV1";
const std::string kKey = "key-nativ-1";
const std::string kID = "2b0c6b4e-6a55-4f5e-9a43-2f1d6f4c8e11";
constexpr int kWidth = 320;
constexpr int kHeight = 180;
const Rgb kGreen{20, 200, 60};

std::shared_ptr<platform::media::VideoFrame> flat(Rgb c) {
  auto f = std::make_shared<platform::media::VideoFrame>(
      platform::media::VideoFrame::make(platform::media::PixelFormat::bgra, kWidth, kHeight));
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = f->row(y);
    for (int x = 0; x < kWidth; ++x) {
      row[x * 4] = std::uint8_t(c[2]);
      row[x * 4 + 1] = std::uint8_t(c[1]);
      row[x * 4 + 2] = std::uint8_t(c[0]);
      row[x * 4 + 3] = 255;
    }
  }
  return f;
}

bool near(Rgb a, Rgb b) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(a[i] - b[i]) > 40) return false;
  }
  return true;
}

class NativePlayerGui : public testing::Test, protected testsupport::PlayerGuiWorld {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  NativePlayerGui() {
    stagetest::writeVideo(folder / "gruen.mp4", platform::media::Codec::h264, kWidth, kHeight, 30,
                          60, [](int) { return flat(kGreen); });
    server.addFile("/media/gruen.mp4", testsupport::readFile(folder / "gruen.mp4"), "video/mp4");
    server.account().deviceKeys[kCode] = kKey;
    server.account().screens[kCode] = {
        {"rev", "1"},
        {"pages", testsupport::Json::array(
                      {{{"id", "p-1"},
                        {"name", "Grün"},
                        {"duration_sec", 4},
                        {"prerender", {{"url", "/media/gruen.mp4"}, {"seconds", 2}}}}})}};
  }

  std::shared_ptr<PlayerWindow> open() {
    core::Assignment a;
    a.displayKey = "display";
    a.deviceID = kID;
    a.deviceCode = kCode;
    a.name = "Schaufenster";
    return openPlayer(a, kKey, kWidth, kHeight);
  }

  // The pixel at the centre of the player window, as the X server shows it.
  Rgb onScreen() {
    GtkWidget* toplevel = players.shells.at("QUORVEL · Schaufenster")->window();
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (!window) return {-1, -1, -1};
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, kWidth / 2, kHeight / 2, 1, 1);
    if (!shot) return {-1, -1, -1};
    const guchar* p = gdk_pixbuf_read_pixels(shot);
    Rgb rgb{p[0], p[1], p[2]};
    g_object_unref(shot);
    return rgb;
  }

  static GtkWidget* stageOf(const PlayerWindow& w) {
    auto* native = dynamic_cast<playback::StagePlayback*>(w.native());
    return native ? native->widget() : nullptr;
  }
};

TEST_F(NativePlayerGui, TheStageShowsThePageVideoAndTheLiveWebPlayerReturnsOnRefusal) {
  auto w = open();
  ASSERT_NE(w->native(), nullptr);
  GtkWidget* stage = stageOf(*w);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(gtk_widget_get_toplevel(stage), players.shells.at("QUORVEL · Schaufenster")->window());

  // The files come first (the web player shows meanwhile), then the stage covers the window.
  ASSERT_TRUE(pumpUntil([&] { return w->webParked() && gtk_widget_get_visible(stage); }));
  EXPECT_EQ(w->status().phase, Phase::running);
  EXPECT_TRUE(std::filesystem::exists(folder / "Wiedergabe" / kID / "videos"));
  ASSERT_TRUE(pumpUntil([&] { return near(onScreen(), kGreen); }))
      << onScreen()[0] << "," << onScreen()[1] << "," << onScreen()[2];
  EXPECT_GE(
      testsupport::logCount(log, "Schaufenster (NATIV1): Wiedergabe aktiv (direkt, ohne Browser)"),
      1);

  // The window's smoothness is the stage's. A start may hold its first picture until its
  // moment, and a busy machine may paint too little in one window of time: measure again then.
  std::optional<playback::Smoothness> measured;
  for (int attempt = 0; attempt < 20 && !measured; ++attempt) {
    testsupport::Started<std::optional<playback::Smoothness>> measuring(w->smoothness(400));
    pumpFor(450ms);
    clock.advance(400ms);
    ASSERT_TRUE(measuring.runUntilDone());
    measured = measuring.get();
  }
  ASSERT_TRUE(measured);
  EXPECT_GT(measured->frames, 2);
  EXPECT_GT(measured->fps, 0);

  // The server no longer knows the screen: the live web player returns over the stage.
  server.account().deviceKeys.erase(kCode);
  const auto pages = server.requestsTo("GET", "/screen/" + kCode).size();
  w->native()->localVideosChanged();
  ASSERT_TRUE(pumpUntil([&] { return !w->webParked() && !gtk_widget_get_visible(stage); }));
  ASSERT_TRUE(
      pumpUntil([&] { return server.requestsTo("GET", "/screen/" + kCode).size() > pages; }));
  EXPECT_EQ(server.requestsTo("GET", "/screen/" + kCode).back().queryItem("video"), "0");
  ASSERT_TRUE(pumpUntil([&] { return w->status().phase == Phase::running; }));
  ASSERT_TRUE(pumpUntil([&] { return !near(onScreen(), kGreen); }));
  EXPECT_GE(
      testsupport::logCount(
          log, "Schaufenster (NATIV1): Seitenvideos fehlen – Browser-Player live, bis sie da sind"),
      1);

  // Closing drops the playback and its stage.
  w->close();
  EXPECT_EQ(w->native(), nullptr);
}

}  // namespace
