// What the displays page shows, made without a display: counts, tags, the arrangement's
// geometry, the inspector's choice and facts, the account screens' lines, schedules and the
// take-over texts.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "ui/displays/ArrangementLayout.h"
#include "ui/displays/DisplaysText.h"
#include "ui/displays/InspectorText.h"
#include "ui/displays/ScheduleText.h"
#include "ui/displays/TakeoverText.h"

namespace {

using namespace ui::displays;
using Phase = playback::PlayerStatus::Phase;
using Tone = ui::kit::StatusTag::Tone;
using server::Json;

// Pixel size equals desktop size and the rotation is left unset, so a test changes only the field
// it is about; the name is derived from the key.
core::DisplayInfo display(const std::string& key, int x, int y, int width, int height) {
  core::DisplayInfo d;
  d.key = key;
  d.name = "Anzeige " + key;
  d.x = x;
  d.y = y;
  d.width = width;
  d.height = height;
  d.pixelWidth = width;
  d.pixelHeight = height;
  return d;
}

// The code is built from the id, so a device without a name can still be recognised in a text:
// device("r1") appears as "CODEr1" in the take-over confirmation.
server::RemoteDevice device(const std::string& id, std::optional<std::string> name = {}) {
  server::RemoteDevice d;
  d.id = id;
  d.device_code = "CODE" + id;
  d.name = std::move(name);
  return d;
}

// Only a count of exactly 1 takes the singular "Display"; 0 reads as a plural.
TEST(DisplaysText, SubtitleAndKioskTooltip) {
  EXPECT_EQ(displaysSubtitle(0, 0), "0 Displays verbunden · 0 mit QUORVEL-Bildschirm");
  EXPECT_EQ(displaysSubtitle(1, 0), "1 Display verbunden · 0 mit QUORVEL-Bildschirm");
  EXPECT_EQ(displaysSubtitle(3, 2), "3 Displays verbunden · 2 mit QUORVEL-Bildschirm");
  EXPECT_EQ(kioskTooltip(true), "Verwaltung öffnen: Strg+Alt+Super+K und PIN");
  EXPECT_EQ(kioskTooltip(false),
            "Bitte zuerst unter „Einstellungen“ eine Verwaltungs-PIN festlegen.");
}

// The rows fix an order of precedence. A missing assignment outranks the removed flag, removal
// outranks a switched-off assignment, and the player's phase counts only for an assignment that is
// enabled and still present. Several rows therefore pass Phase::running although another tag is
// expected.
TEST(DisplaysText, StatusTagRule) {
  core::Assignment on;
  core::Assignment off;
  off.enabled = false;
  struct Case {
    std::optional<core::Assignment> a;
    bool removed;
    Phase phase;
    Tag tag;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, Phase::running, {"Nicht zugewiesen", Tone::neutral}},
      {on, true, Phase::running, {"In QUORVEL entfernt", Tone::fail}},
      {off, true, Phase::running, {"In QUORVEL entfernt", Tone::fail}},
      {off, false, Phase::running, {"Angehalten", Tone::neutral}},
      {on, false, Phase::stopped, {"Wird gestartet", Tone::neutral}},
      {on, false, Phase::loading, {"Wird gestartet", Tone::neutral}},
      {on, false, Phase::running, {"Aktiv", Tone::online}},
      {on, false, Phase::recovering, {"Wiedergabefehler", Tone::fail}},
  };
  for (const auto& c : cases) {
    // The expected tag's text is printed on failure, since the loop alone would not tell which row
    // broke.
    EXPECT_EQ(statusTag(c.a, c.removed, c.phase), c.tag) << c.tag.text;
  }
}

// The expected numbers are written with two decimals, so the tolerance of 0.01 absorbs their
// rounding.
void expectNear(const TileRect& r, double x, double y, double w, double h) {
  EXPECT_NEAR(r.x, x, 0.01);
  EXPECT_NEAR(r.y, y, 0.01);
  EXPECT_NEAR(r.width, w, 0.01);
  EXPECT_NEAR(r.height, h, 0.01);
}

TEST(DisplaysText, ArrangementLayout) {
  // Two side by side: the height limits the scale.
  auto two = arrangementLayout({display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1920, 1080)},
                               800, 260);
  // A margin of 28 on each side leaves 744 × 204 of the 800 × 260 canvas. The width would allow
  // 744 / 3840 = 0.194, the height only 204 / 1080 = 0.189, and the smaller scale wins. The
  // drawing is then 725.33 wide, which leaves (800 - 725.33) / 2 = 37.33 on the left.
  EXPECT_NEAR(two.scale, 204.0 / 1080, 1e-9);
  EXPECT_NEAR(two.offsetX, 37.33, 0.01);
  EXPECT_NEAR(two.offsetY, 28, 0.01);
  ASSERT_EQ(two.tiles.size(), 2u);
  // Each tile is inset by 3 on every side, so neighbours keep a gap of 6. The first starts at
  // 37.33 + 3 = 40.33 and is 1920 × 0.1889 - 6 = 356.67 wide; the second starts at 37.33 + 362.67
  // + 3 = 403.
  expectNear(two.tiles[0], 40.33, 31, 356.67, 198);
  expectNear(two.tiles[1], 403, 31, 356.67, 198);

  // One above the other: scaled by the height of both.
  auto stacked = arrangementLayout(
      {display("A", 0, 0, 1920, 1080), display("B", 0, 1080, 1920, 1080)}, 800, 260);
  EXPECT_NEAR(stacked.scale, 204.0 / 2160, 1e-9);
  // Both tiles carry the same inset, so it cancels out and the distance between their tops is
  // exactly one scaled display height, 102.
  EXPECT_NEAR(stacked.tiles[1].y - stacked.tiles[0].y, 1080 * stacked.scale, 1e-9);

  // Negative desktop coordinates are drawn relative to the smallest x and y.
  auto negative = arrangementLayout(
      {display("A", -1920, -200, 1920, 1080), display("B", 0, -200, 1920, 1080)}, 800, 260);
  // Both displays are shifted by the same amount against the first case, so the tiles must come
  // out identical to those of `two`.
  for (int i = 0; i < 2; ++i) {
    expectNear(negative.tiles[i], two.tiles[i].x, two.tiles[i].y, two.tiles[i].width,
               two.tiles[i].height);
  }

  // A wide display whose right edge lies beyond that of the display further right: the span
  // reaches the farther edge, so the drawing stays centred and inside the canvas.
  auto wide = arrangementLayout(
      {display("A", 0, 0, 3840, 1080), display("B", 1000, 1080, 1280, 1024)}, 800, 400);
  // The height limits the scale to 344 / 2104 = 0.1635. Measured only to B's right edge at 2280,
  // the drawing would be centred as 373 wide and A, 628 wide, would run to about 841, past the
  // canvas. Adding the inset of 3 back on both sides compares the outer gaps, which must be equal.
  const auto& a = wide.tiles[0];
  EXPECT_NEAR(a.x - 3, 800 - (a.x + a.width + 3), 0.01);
  EXPECT_GE(a.x - 3, 28 - 0.01);

  // A canvas smaller than its margins: nothing negative.
  auto tiny = arrangementLayout({display("A", 0, 0, 1920, 1080)}, 40, 30);
  // Taking 56 from 40 × 30 leaves a negative area, so the scale stops at 0. The tile sizes need
  // their own lower limit, because 0 minus the inset of 6 would be negative too.
  EXPECT_EQ(tiny.scale, 0);
  EXPECT_EQ(tiny.tiles[0].width, 0);
  EXPECT_EQ(tiny.tiles[0].height, 0);

  // No display: an empty canvas.
  EXPECT_TRUE(arrangementLayout({}, 800, 260).tiles.empty());
}

TEST(DisplaysText, InspectorChoice) {
  const std::vector<core::DisplayInfo> displays = {display("A", 0, 0, 1920, 1080)};
  const std::vector<server::RemoteDevice> others = {device("r1")};
  using C = InspectorChoice;
  // A chosen account screen wins over a selected display, even though "A" is attached.
  EXPECT_EQ(inspectorChoice("r1", others, "A", displays), C::otherScreen);
  // A screen taken over meanwhile is no longer among the others: back to the display.
  EXPECT_EQ(inspectorChoice("r2", others, "A", displays), C::display);
  EXPECT_EQ(inspectorChoice(std::nullopt, others, "A", displays), C::display);
  // A selected key is not enough: the display must also be in the list, so an unplugged "Z" shows
  // nothing.
  EXPECT_EQ(inspectorChoice(std::nullopt, others, "Z", displays), C::nothing);
  EXPECT_EQ(inspectorChoice("r2", others, std::nullopt, {}), C::nothing);
}

TEST(DisplaysText, OutsideTextIsShownOnOneLine) {
  EXPECT_EQ(shown("Theke\nlinks\t1"), "Theke links 1");
  // A lone byte 0xff is not valid UTF-8 and becomes the replacement character U+FFFD, bytes ef bf
  // bd. The literals are split because a \x escape takes in all hex digits that follow, and "ffee"
  // would become part of it.
  EXPECT_EQ(shown(std::string("Ka\xff"
                              "ffee")),
            "Ka\xef\xbf\xbd"
            "ffee");
  const std::string longName(500, 'x');
  EXPECT_EQ(shown(longName), longName);  // cut by the label, never here
}

TEST(DisplaysText, AccountScreenLines) {
  // The device `d` is carried through all the steps below, each adding to the last, so their order
  // matters. "p2" has no name, to reach the fallback "Seite".
  const std::vector<server::RemotePage> pages = {{"p1", "Begrüßung"}, {"p2", std::nullopt}};
  auto d = device("r1", "Eingang");
  EXPECT_EQ(remoteSubtitle(d, pages), "Gerät · Keine Seite im Ablauf");
  d.page_ids = std::vector<std::string>{"p1"};
  EXPECT_EQ(remoteSubtitle(d, pages), "Gerät · Begrüßung");
  // The first page is named and the remaining entries are counted, repeats included: three entries
  // give "+ 2".
  d.page_ids = std::vector<std::string>{"p1", "p2", "p1"};
  EXPECT_EQ(remoteSubtitle(d, pages), "Gerät · Begrüßung + 2 weitere");
  d.page_ids = std::vector<std::string>{"fehlt"};
  EXPECT_EQ(remoteSubtitle(d, pages), "Gerät · Seite");
  d.page_ids = std::vector<std::string>{"p2"};
  EXPECT_EQ(remoteSubtitle(d, pages), "Gerät · Seite");  // a page without a name
  d.group_id = "wall";
  EXPECT_EQ(remoteSubtitle(d, pages), "Gerät · Teil einer Bildschirmwand");
  // Unfinished preparation outranks the video wall, which in turn outranks the pages. At 5 of 5
  // the line falls back to the wall.
  d.prerender = server::RemoteDevice::Prerender{};
  d.prerender->total = 5;
  d.prerender->ready = 3;
  EXPECT_EQ(remoteSubtitle(d, pages), "Gerät · Wird vorbereitet (3 von 5)");
  d.prerender->ready = 5;
  EXPECT_EQ(remoteSubtitle(d, pages), "Gerät · Teil einer Bildschirmwand");

  core::AppConfig config;
  EXPECT_EQ(pageVideosFact(config), "vom QUORVEL-Server");
  config.renderVideos = true;
  EXPECT_EQ(pageVideosFact(config), "von diesem Rechner, bis 4K");
  // The resolution setting matters only while this computer renders the videos; with rendering off
  // below, the text names the server again.
  config.render4K = false;
  EXPECT_EQ(pageVideosFact(config), "von diesem Rechner, bis Full HD");
  config.renderVideos = false;
  EXPECT_EQ(pageVideosFact(config), "vom QUORVEL-Server");

  core::Assignment a;
  a.fingerprint.name = "DELL U2720Q";
  EXPECT_EQ(detachedDetail(a),
            "Zuletzt mit „DELL U2720Q“ verbunden · Wiedergabe startet nach dem erneuten "
            "Anschließen automatisch");
}

TEST(DisplaysText, InspectorFacts) {
  EXPECT_EQ(manufacturerLine(0x10ac), "Dell");
  // The number holds three letters of five bits each, with A as 1, so 26 three times is "ZZZ". A
  // code without a known maker is shown as its letters, while 0 holds no letter at all.
  EXPECT_EQ(manufacturerLine((26 << 10) | (26 << 5) | 26), "ZZZ");
  EXPECT_EQ(manufacturerLine(0), "Hersteller unbekannt");

  EXPECT_EQ(refreshText(59.94), "60 Hz");
  // Rates are rounded to the nearest whole number, not cut: 59.5 gives 60 and 59.49 gives 59.
  EXPECT_EQ(refreshText(59.5), "60 Hz");
  EXPECT_EQ(refreshText(59.49), "59 Hz");
  EXPECT_EQ(fpsText(59.6), "60 fps");
  EXPECT_EQ(fpsText(29.5), "30 fps");

  auto turned = display("A", 0, 0, 1080, 1920);
  turned.rotation = 90;
  EXPECT_EQ(orientationText(turned), "Hochformat (90° gedreht)");
  // A square display counts as landscape; portrait needs a height greater than the width.
  EXPECT_EQ(orientationText(display("B", 0, 0, 1920, 1920)), "Querformat");
  EXPECT_EQ(orientationText(display("C", 0, 0, 1920, 1080)), "Querformat");
  auto main = display("M", -1920, 40, 1920, 1080);
  EXPECT_EQ(positionText(main), "-1920, 40");
  main.isMain = true;
  EXPECT_EQ(positionText(main), "-1920, 40 · Primärdisplay");

  EXPECT_EQ(playbackExplanation("video"),
            "Verwendet vorgerenderte Seitenvideos, um die Systemlast zu reduzieren.");
  EXPECT_EQ(playbackExplanation("live"), "Rendert sämtliche Inhalte in Echtzeit.");
  // An unknown mode is explained like "auto", so a value from elsewhere never leaves the text
  // empty.
  EXPECT_EQ(playbackExplanation("etwas"), playbackExplanation("auto"));
  // Without a screen name the target display is free and the title offers to choose it; with a
  // name it offers a swap.
  EXPECT_EQ(moveTitle(2, "LG", std::nullopt), "Display 2 auswählen (LG)");
  EXPECT_EQ(moveTitle(2, "LG", "Theke"), "Mit Display 2 tauschen („Theke“)");
}

TEST(DisplaysText, ScheduleText) {
  struct Case {
    Json schedule;
    const char* text;
  };
  // Three or more days in a row are joined by a dash, two are listed: {1, 2} is "Mo, Di", {5, 6,
  // 7} is "Fr–So". Days are sorted and a run does not wrap round the week, so {7, 1} is "Mo, So".
  // A full week adds no text. Repeats must go before counting, or {1, 1, 1, 2} would look like a
  // run and a week with a second 7 would not be full. A missing start time reads 00:00, a missing
  // end 24:00, and a value of the wrong type is ignored.
  const std::vector<Case> cases = {
      {{{"days", {1, 2, 3, 4, 5}}, {"from", "08:00"}, {"to", "18:00"}}, "Mo–Fr · 08:00–18:00"},
      {{{"days", {6, 7}}}, "Sa, So"},
      {{{"days", {1, 3, 5}}}, "Mo, Mi, Fr"},
      {{{"days", {1, 2, 3, 4, 5, 6, 7}}, {"to", "12:00"}}, "00:00–12:00"},
      {{{"start", "2024-12-01"}, {"end", "2024-12-24"}}, "01.12.–24.12."},
      {{{"days", {2, 3, 4}}, {"from", "10:00"}, {"end", "2025-01-06"}},
       "Di–Do · 10:00–24:00 · bis 06.01."},
      {{{"days", {1, 2}}}, "Mo, Di"},
      {{{"days", {5, 6, 7}}}, "Fr–So"},
      {{{"days", {7, 1}}}, "Mo, So"},
      {{{"days", {0, 8, 3}}}, "Mi"},
      {{{"days", "Mo-Fr"}}, ""},
      {{{"from", "22:00"}}, "22:00–24:00"},
      {{{"start", "1.5.2024"}}, "ab "},
      {{{"start", 20240501}, {"end", "2024-05-31"}}, "bis 31.05."},
      {{{"days", {1, 2, 3, 4, 5, 6, 7}}}, ""},
      {Json::object(), ""},
      {Json::array(), ""},
      // As playback reads the days: numbers with their fraction dropped, each day once; a list
      // that leaves no day plays on no day.
      {{{"days", {1.9, 2, 2, 3}}}, "Mo–Mi"},
      {{{"days", {1, 1, 1, 2}}}, "Mo, Di"},
      {{{"days", {1, 2, 3, 4, 5, 6, 7, 7}}}, ""},
      {{{"days", Json::array()}}, "an keinem Tag"},
      {{{"days", {0, 9, "Mo"}}}, "an keinem Tag"},
  };
  for (const auto& c : cases) EXPECT_EQ(scheduleText(c.schedule), c.text) << c.schedule.dump();

  EXPECT_EQ(shortDate("2024-05-01"), "01.05.");
  EXPECT_EQ(shortDate("2024-05-1x"), "1x.05.");  // only the form counts
  // The doubled hyphen shifts the later characters, so the fixed form no longer matches and the
  // result is empty.
  EXPECT_EQ(shortDate("2024--05-01"), "");
  EXPECT_EQ(shortDate("2024/05/01"), "");
}

TEST(DisplaysText, SequenceLines) {
  server::Sequence::Page a;
  a.duration = 10;
  server::Sequence::Page b = a;
  b.duration = 15;
  b.schedule = Json{{"days", {6, 7}}};
  server::Sequence::Page c = a;
  c.duration = 20;
  c.schedule = Json{{"days", {1, 2, 3, 4, 5, 6, 7}}};
  // Durations are added whatever the schedules say: 10 + 15 + 20 = 45, though `b` plays only at
  // the weekend.
  EXPECT_EQ(sequenceSummary({a, b, c}), "3 Seiten · ein Durchlauf 45 s");
  EXPECT_EQ(sequenceSummary({b}), "1 Seite · ein Durchlauf 15 s");
  EXPECT_EQ(pageDetail(a), "10 s");
  EXPECT_EQ(pageDetail(b), "15 s · Sa, So");
  // A schedule for all seven days has an empty text, and the separator has to vanish with it.
  EXPECT_EQ(pageDetail(c), "20 s");
}

TEST(DisplaysText, TakeoverTexts) {
  auto plain = device("r1");
  EXPECT_EQ(takeoverConfirmation(plain),
            "„CODEr1“ wird auf diesem Display abgespielt — mit seinem Ablauf, seinen "
            "Einstellungen. Das bisherige Gerät zeigt danach wieder einen Verbindungscode.");
  // A page list that was never set counts as 0 pages.
  EXPECT_EQ(takeoverRowDetail(plain), "0 Seiten");
  auto wall = device("r2", "Wand links");
  wall.group_id = "g";
  wall.page_ids = std::vector<std::string>{"p"};
  EXPECT_EQ(takeoverConfirmation(wall),
            "„Wand links“ wird auf diesem Display abgespielt — mit seinem Ablauf, seinen "
            "Einstellungen und seinem Platz in der Bildschirmwand. Das bisherige Gerät zeigt "
            "danach wieder einen Verbindungscode.");
  EXPECT_EQ(takeoverRowDetail(wall), "1 Seite · in einer Bildschirmwand");

  using S = TakeoverShows;
  // Without candidates there is nothing to choose or confirm, even if an id is still selected.
  EXPECT_EQ(takeoverShows({}, "r1"), S::nothing);
  EXPECT_EQ(takeoverShows({plain, wall}, std::nullopt), S::choosing);
  EXPECT_EQ(takeoverShows({plain, wall}, "r2"), S::confirming);
  EXPECT_EQ(takeoverShows({plain}, "r2"), S::choosing);  // no longer a candidate

  const std::vector<std::string> values = {"auto", "live", "video"};
  EXPECT_EQ(selectedSegment(values, "live"), 1u);
  // An unknown value selects no segment; falling back to index 0 would show "auto" as the setting.
  EXPECT_EQ(selectedSegment(values, "turbo"), std::nullopt);
}

}  // namespace
