/*
 * Runs scanning, watching, matching and the identify cards against a real X server with several
 * dummy outputs. An environment starts the server and GTK once, and the fixture resets the outputs
 * before a test arranges its own. Layout changes go out through xrandr and come back as events, so
 * tests pump the GLib main loop until the new state is visible before they check it. Timers of the
 * watcher and the overlay run on a manual clock where exact times matter. Cards are checked by
 * comparing screen pixels with a picture drawn off screen.
 */
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include <cairomm/surface.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <pango/pangocairo.h>

#include "async/Clock.h"
#include "core/DisplayMatching.h"
#include "core/DisplayService.h"
#include "core/DisplayWatcher.h"
#include "core/IdentifyOverlay.h"
#include "displays/EdidFixture.h"
#include "platform/x11/ScreenMonitor.h"
#include "support/RunTask.h"
#include "support/XorgDummy.h"
#include "ui/displays/IdentifyCard.h"
#include "ui/kit/Theme.h"

using namespace std::chrono_literals;
using testsupport::edidBlock;

namespace {

// Every test of this binary runs against its own Xorg with the dummy driver, so that RandR
// shows several outputs (Xvfb has one).
class XorgEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server = testsupport::XorgDummy::startAsDisplay(error);
    // A missing server is no failure here. The pointer stays null, GTK is not initialised, and the
    // fixture skips the tests with the stored error.
    if (!server) return;
    ui::kit::Theme::registerFonts(VISTARO_SOURCE_DIR "/resources/fonts");
    // Needs the server to be up already, because gtk_init opens the display and ends the process
    // when it cannot.
    gtk_init(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();
  }
  void TearDown() override { server.reset(); }

  std::unique_ptr<testsupport::XorgDummy> server;
  std::string error;
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership, so
// this pointer is for access and must not be deleted.
XorgEnvironment* env =
    static_cast<XorgEnvironment*>(::testing::AddGlobalTestEnvironment(new XorgEnvironment));

// Runs the main loop until `done` or `timeout` of real time.
bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = testsupport::kPatience) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // A non-blocking iteration, so the deadline is checked even when no event arrives. The 2 ms
    // sleep keeps the idle loop from using a full core.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void pumpFor(std::chrono::milliseconds d) {
  // The condition stays false, so the loop runs for the full time and its result carries no
  // information.
  pumpUntil([] { return false; }, d);
}

int monitorCount() { return gdk_display_get_n_monitors(gdk_display_get_default()); }

class DisplaysGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env->server) GTEST_SKIP() << "Xorg mit Dummy-Treiber nicht verfügbar: " << env->error;
    x = env->server.get();
    // All tests share one server: start each from the first output alone at the origin, so
    // that one test's arrangement does not leak into the next when the binary runs whole.
    x->xrandr("--output DUMMY1 --off --output DUMMY2 --off --output DUMMY3 --off");
    x->xrandr("--output DUMMY0 --pos 0x0");
    // xrandr changes the server at once, but GDK's monitor list follows when its events are
    // handled. A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(pumpUntil([] { return monitorCount() == 1; }));
    pumpFor(100ms);
  }

  // Three displays: two identical LG monitors (same serial) left and right of a Dell in the
  // middle, which is the primary one and not at the root origin.
  void arrangeThree() {
    // The outputs sit edge to edge at root x 0..1280, 1280..3200 and 3200..5120. DUMMY2 is the
    // leftmost, so an order by output number would differ from the order by position.
    x->place("DUMMY2", 1280, 1024, 0, 0);
    x->place("DUMMY0", 1920, 1080, 1280, 0);
    x->place("DUMMY1", 1920, 1080, 3200, 0);
    x->xrandr("--output DUMMY0 --primary");
    x->setEdid("DUMMY0", edidBlock("DEL", 0xA0C4, 0x11, "DELL U2720Q"));
    x->setEdid("DUMMY1", edidBlock("GSM", 0x5B09, 0x22, "LG HDR 4K"));
    x->setEdid("DUMMY2", edidBlock("GSM", 0x5B09, 0x22, "LG HDR 4K"));
    ASSERT_TRUE(pumpUntil([] { return monitorCount() == 3; }));
    pumpFor(200ms);
  }

  testsupport::XorgDummy* x = nullptr;
};

}  // namespace

TEST_F(DisplaysGui, ScansThreeDisplaysWithGeometryAndKeys) {
  arrangeThree();
  auto found = core::DisplayService::scan(std::nullopt);
  ASSERT_EQ(found.size(), 3u);
  // Positions are relative to the Dell at root x 1280: the left screen is at 0 - 1280 = -1280 and
  // the right one at 3200 - 1280 = 1920. The two LG screens have the same serial, so the right one
  // gets "#2".
  struct Expected {
    const char* key;
    const char* name;
    int x, width, height;
    bool main;
  } expected[] = {
      {"1E6D-5B09-00000022", "LG HDR 4K", -1280, 1280, 1024, false},
      {"10AC-A0C4-00000011", "DELL U2720Q", 0, 1920, 1080, true},
      {"1E6D-5B09-00000022#2", "LG HDR 4K", 1920, 1920, 1080, false},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& d = found[i].info;
    const auto& e = expected[i];
    EXPECT_EQ(d.key, e.key);
    EXPECT_EQ(d.name, e.name);
    EXPECT_EQ(d.x, e.x) << e.key;
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.width, e.width);
    EXPECT_EQ(d.height, e.height);
    EXPECT_EQ(d.pixelWidth, e.width);
    EXPECT_EQ(d.pixelHeight, e.height);
    EXPECT_NEAR(d.refreshHz, 60, 0.01);
    EXPECT_EQ(d.rotation, 0);  // the dummy driver cannot rotate
    EXPECT_EQ(d.isMain, e.main);
    EXPECT_FALSE(d.isBuiltin);
    EXPECT_FALSE(d.isMirrored);
    // Fatal, because the next check uses the screen to look up its monitor.
    ASSERT_TRUE(found[i].screen);
    EXPECT_EQ(testsupport::XorgDummy::outputOf(platform::x11::monitorOf(found[i].screen)),
              d.systemID);
  }
  // The letters G, S, M are 7, 19 and 13; packed at five bits each they give 0x1E6D.
  EXPECT_EQ(found[0].info.vendorID, 0x1E6Du);
  EXPECT_EQ(found[1].info.serial, 0x11u);

  // An output showing the same rectangle as another is mirrored; one without an EDID is keyed
  // by its unit.
  x->place("DUMMY3", 1920, 1080, 1280, 0);
  ASSERT_TRUE(pumpUntil([] { return monitorCount() == 4; }));
  pumpFor(200ms);
  found = core::DisplayService::scan(std::nullopt);
  ASSERT_EQ(found.size(), 4u);
  std::vector<std::pair<std::string, bool>> keys;
  for (const auto& f : found) keys.emplace_back(f.info.key, f.info.isMirrored);
  // Both screens of a mirrored pair carry the flag. They share position (0, 0), so their order is
  // not settled by position, and the Dell stays ahead although its key would sort later.
  EXPECT_EQ(keys, (std::vector<std::pair<std::string, bool>>{{"1E6D-5B09-00000022", false},
                                                             {"10AC-A0C4-00000011", true},
                                                             {"0000-0000-U3", true},
                                                             {"1E6D-5B09-00000022#2", false}}));
}

TEST_F(DisplaysGui, WatcherFiresOnceAfterUnplugOrMove) {
  arrangeThree();
  // Two kinds of time meet here: X events arrive in real time through the main loop, while the
  // watcher's delay moves with this clock. Pumping for 300 ms therefore cannot make the callback
  // fire.
  async::ManualClock clock;
  async::ScopedClock scoped(clock);
  int changes = 0;
  // No source is given, unlike in the unit tests, so the notices come from the real display
  // changes.
  core::DisplayWatcher watcher([&] { ++changes; });

  x->xrandr("--output DUMMY1 --off");
  ASSERT_TRUE(pumpUntil([] { return monitorCount() == 2; }));
  pumpFor(300ms);  // every notice of this change has arrived
  clock.advance(799ms);
  EXPECT_EQ(changes, 0);
  clock.advance(1ms);
  EXPECT_EQ(changes, 1);
  clock.advance(5s);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(core::DisplayService::scan(std::nullopt).size(), 2u);

  // A pure move leaves the monitor count at 2, so the wait below has to look for the new y of 1080
  // in the geometry.
  x->xrandr("--output DUMMY2 --pos 0x1080");
  ASSERT_TRUE(pumpUntil([] {
    GdkRectangle g;
    for (int i = 0; i < monitorCount(); ++i) {
      gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), i), &g);
      if (g.y == 1080) return true;
    }
    return false;
  }));
  pumpFor(300ms);
  clock.advance(800ms);
  EXPECT_EQ(changes, 2);
}

TEST_F(DisplaysGui, AssignmentsFollowTheirDisplaysAfterASwap) {
  // The panels have the same vendor, model and name; the serials 0x33 and 0x44 are what tells them
  // apart.
  x->setEdid("DUMMY1", edidBlock("PHL", 0x0906, 0x33, "PHL 243V7"));
  x->setEdid("DUMMY2", edidBlock("PHL", 0x0906, 0x44, "PHL 243V7"));
  x->place("DUMMY1", 1920, 1080, 2048, 0);
  x->place("DUMMY2", 1920, 1080, 3968, 0);
  ASSERT_TRUE(pumpUntil([] { return monitorCount() == 3; }));
  pumpFor(200ms);
  auto before = core::DisplayService::scan(std::nullopt);
  ASSERT_EQ(before.size(), 3u);
  std::vector<core::Assignment> saved;
  // Index 0 is DUMMY0 at the left, which does not move and gets no assignment.
  for (std::size_t i = 1; i < 3; ++i) {
    const auto& d = before[i].info;
    // The device id carries the output's systemID. After the swap this shows whether an assignment
    // reached the same output, independent of key and position.
    saved.push_back({.displayKey = d.key,
                     .fingerprint = {d.vendorID, d.modelID, d.serial, d.name, d.pixelWidth,
                                     d.pixelHeight, d.x, d.y},
                     .deviceID = "screen-" + std::to_string(d.systemID)});
  }

  x->place("DUMMY1", 1920, 1080, 3968, 0);
  x->place("DUMMY2", 1920, 1080, 2048, 0);
  // The count is 3 before and after, so the wait compares identities: the display once at index 2
  // must now be at index 1. The size is tested first, which keeps the index valid between the two
  // moves.
  ASSERT_TRUE(pumpUntil([&] {
    auto now = core::DisplayService::scan(std::nullopt);
    return now.size() == 3 && now[1].info.systemID == before[2].info.systemID;
  }));
  std::vector<core::DisplayInfo> present;
  for (const auto& f : core::DisplayService::scan(std::nullopt)) present.push_back(f.info);
  auto matched = core::matchAssignments(saved, present);
  ASSERT_EQ(matched.size(), 2u);
  for (const auto& a : saved) {
    auto it = std::find_if(present.begin(), present.end(), [&](const core::DisplayInfo& d) {
      return d.key == matched[a.deviceID];
    });
    ASSERT_NE(it, present.end());
    EXPECT_EQ("screen-" + std::to_string(it->systemID), a.deviceID);  // the same panel
    EXPECT_NE(it->x, a.fingerprint.x);                                // at its new place
  }
}

namespace {

// Share of pixels of the root window's `area` that differ clearly from `reference`.
double mismatch(const GdkRectangle& area, const Cairo::RefPtr<Cairo::ImageSurface>& reference) {
  // Reads the root window, so the shot holds what is really on screen, including whatever lies
  // over or under the card.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x, area.y,
                                               area.width, area.height);
  // No shot counts as a complete mismatch, so a waiting caller simply tries again.
  if (!shot) return 1;
  int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  // Cairo must finish pending drawing before its pixel memory is read directly.
  reference->flush();
  const unsigned char* ref = reference->get_data();
  int refStride = reference->get_stride(), differ = 0;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      // Rows are addressed by stride, since they may be padded, and the pixbuf may have three or
      // four channels.
      const guchar* p = px + y * stride + x * channels;
      const unsigned char* r = ref + y * refStride + x * 4;  // B, G, R, A
      // The pixbuf stores R, G, B and the Cairo surface B, G, R, so indices 0 and 2 are crossed. A
      // channel may be off by up to 60, which lets slight differences at glyph edges pass.
      if (std::abs(p[0] - r[2]) > 60 || std::abs(p[1] - r[1]) > 60 || std::abs(p[2] - r[0]) > 60)
        ++differ;
    }
  }
  g_object_unref(shot);
  return static_cast<double>(differ) / (area.width * area.height);
}

Cairo::RefPtr<Cairo::ImageSurface> cardImage(int number, const core::DisplayInfo& info) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, ui::displays::kIdentifyCardWidth,
                                             ui::displays::kIdentifyCardHeight);
  ui::displays::drawIdentifyCard(Cairo::Context::create(surface), surface->get_width(),
                                 surface->get_height(), number, info);
  return surface;
}

int mappedWindows() {
  int n = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) n += gtk_widget_get_mapped(GTK_WIDGET(l->data));
  // The list belongs to the caller but the windows in it do not, so just the list is freed.
  g_list_free(all);
  return n;
}

// The centred 460 x 300 rectangle in root coordinates. For a 1920 x 1080 screen at x = 1280 it
// starts at 1280 + 960 - 230 = 2010 and 540 - 150 = 390. It must have the size of cardImage's
// surface, because mismatch reads both with the same x and y.
GdkRectangle cardArea(const platform::x11::Screen& screen) {
  const auto g = screen.frame();
  return {g.x + g.width / 2 - 230, g.y + g.height / 2 - 150, 460, 300};
}

}  // namespace

TEST_F(DisplaysGui, ThemeFontsAreRegistered) {
  // The default font map is borrowed and not released here, unlike the context created from it.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  struct Case {
    ui::kit::FontWeight weight;
    const char* face;
    int cssWeight;
  } cases[] = {{ui::kit::FontWeight::black, "BarlowSemiCondensed-Bold", 700},
               {ui::kit::FontWeight::bold, "BarlowSemiCondensed-SemiBold", 600},
               {ui::kit::FontWeight::semibold, "BarlowSemiCondensed-Medium", 500},
               {ui::kit::FontWeight::thin, "BarlowSemiCondensed-Light", 300},
               {ui::kit::FontWeight::regular, "BarlowSemiCondensed-Regular", 400}};
  // The theme's weight names are one step heavier than the faces behind them in the upper range:
  // black loads Bold (700) and bold loads SemiBold (600).
  for (const auto& c : cases) {
    EXPECT_EQ(ui::kit::Theme::fontName(c.weight), c.face);
    PangoFont* font =
        pango_font_map_load_font(map, context, ui::kit::Theme::font(c.weight, 20).gobj());
    ASSERT_NE(font, nullptr);
    PangoFontDescription* got = pango_font_describe(font);
    // Pango substitutes another font when the requested one is missing, so a non-null result
    // proves little. The family of the loaded font shows whether registration worked.
    EXPECT_STREQ(pango_font_description_get_family(got), "Barlow Semi Condensed");
    EXPECT_EQ(pango_font_description_get_weight(got), c.cssWeight) << c.face;
    pango_font_description_free(got);
    g_object_unref(font);
  }
  g_object_unref(context);
}

TEST_F(DisplaysGui, IdentifyCardsShowOnEveryDisplayAndGo) {
  arrangeThree();
  async::ManualClock clock;
  async::ScopedClock scoped(clock);
  auto found = core::DisplayService::scan(std::nullopt);
  ASSERT_EQ(found.size(), 3u);
  std::vector<core::IdentifyOverlay::Entry> entries;
  for (std::size_t i = 0; i < found.size(); ++i) {
    // Card numbers start at 1 and follow the scan's order, which runs from left to right here.
    entries.push_back({static_cast<int>(i) + 1, found[i].info, found[i].screen});
  }
  core::IdentifyOverlay overlay(&ui::displays::makeIdentifyCard);
  overlay.show(entries, 5s);
  EXPECT_EQ(overlay.shownCount(), 3u);

  for (const auto& e : entries) {
    auto area = cardArea(e.screen);
    auto right = cardImage(e.number, e.info);
    // The windows are mapped and painted while the loop runs, so the picture is awaited. Of the
    // 138000 pixels in the area, fewer than 1380 may differ. The counter-check takes the next
    // number (1 to 2, 2 to 3, 3 to 1) and expects more than 2760.
    EXPECT_TRUE(pumpUntil([&] { return mismatch(area, right) < 0.01; })) << e.number;
    // The picture really shows this number: another number differs clearly.
    EXPECT_GT(mismatch(area, cardImage(e.number % 3 + 1, e.info)), 0.02) << e.number;
  }

  // The time spent waiting for pictures did not count, as the overlay's timer follows the manual
  // clock. The cards are therefore still exactly 1 ms short of closing.
  clock.advance(4999ms);
  EXPECT_EQ(overlay.shownCount(), 3u);
  EXPECT_EQ(mappedWindows(), 3);
  clock.advance(1ms);
  EXPECT_EQ(overlay.shownCount(), 0u);
  EXPECT_EQ(mappedWindows(), 0);
}

TEST_F(DisplaysGui, ClicksPassThroughTheCard) {
  auto found = core::DisplayService::scan(std::nullopt);
  ASSERT_FALSE(found.empty());
  const auto g = found[0].screen.frame();

  // A window covering the display that counts the clicks it gets.
  Gtk::Window below;
  below.set_decorated(false);
  below.move(g.x, g.y);
  below.set_default_size(g.width, g.height);
  // GTK delivers button presses to a plain window only when this mask is set.
  below.add_events(Gdk::BUTTON_PRESS_MASK);
  int clicks = 0;
  below.signal_button_press_event().connect([&](GdkEventButton*) {
    ++clicks;
    return true;
  });
  below.show();
  ASSERT_TRUE(pumpUntil([&] { return below.get_mapped(); }));
  pumpFor(200ms);
  // First proves that a click reaches the window with no card present. Otherwise a failure further
  // down could not be blamed on the card.
  testsupport::XorgDummy::click(g.x + 10, g.y + 10);
  EXPECT_TRUE(pumpUntil([&] { return clicks == 1; })) << "no click without a card";
  // Starts from zero again so that the click through the card is counted on its own.
  clicks = 0;

  core::IdentifyOverlay overlay(&ui::displays::makeIdentifyCard);
  overlay.show({{1, found[0].info, found[0].screen}}, 5s);
  auto area = cardArea(found[0].screen);
  auto card = cardImage(1, found[0].info);
  // The card must be visible before the click; a click sent earlier would reach the window below
  // without having passed through anything.
  ASSERT_TRUE(pumpUntil([&] { return mismatch(area, card) < 0.01; }));

  // Aims at the middle of the card, where a window that accepted input would swallow the click and
  // leave the count at 0.
  testsupport::XorgDummy::click(area.x + area.width / 2, area.y + area.height / 2);
  EXPECT_TRUE(pumpUntil([&] { return clicks == 1; }));
}
