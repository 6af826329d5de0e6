// The setup wizard's rules without a display: where the buttons and the automatic rules move
// the step, when "Weiter" may be pressed, the indicator's three looks, and the texts of the
// hardware step.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/shell/WizardFlow.h"
#include "ui/shell/WizardText.h"

namespace {

namespace wizard = ui::shell::wizard;
using Auth = wizard::Auth;
using ui::kit::FontWeight;
using ui::kit::Theme;
using wizard::RowState;

// Being signed in moves only step 0 on, to 1; later steps stay where they are. Losing the session
// never pulls the step back: step 4 with an expired session stays 4. Both functions must agree on
// every row, whether the session was already there or has just changed.
TEST(WizardSteps, ButtonsAndAutomaticRulesMoveTheStep) {
  struct Row {
    int step;
    Auth auth;
    int synced;    // shown
    int onChange;  // the session changed to `auth`
  };
  const Row rows[] = {
      {0, Auth::signedIn, 1, 1},  {1, Auth::signedIn, 1, 1}, {2, Auth::signedIn, 2, 2},
      {3, Auth::signedIn, 3, 3},  {5, Auth::signedIn, 5, 5}, {7, Auth::signedIn, 7, 7},
      {0, Auth::signedOut, 0, 0}, {0, Auth::expired, 0, 0},  {0, Auth::unknown, 0, 0},
      {1, Auth::signedOut, 1, 1}, {4, Auth::expired, 4, 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "step " << r.step << " auth " << int(r.auth));
    EXPECT_EQ(wizard::syncStepWithAuth(r.step, r.auth), r.synced);
    EXPECT_EQ(wizard::authChanged(r.step, r.auth), r.onChange);
  }
  // The buttons move by exactly one step, so back undoes next: 4 goes to 5 and 5 returns to 4.
  EXPECT_EQ(wizard::next(0), 1);
  EXPECT_EQ(wizard::next(4), 5);
  EXPECT_EQ(wizard::back(1), 0);
  EXPECT_EQ(wizard::back(5), 4);
  EXPECT_FALSE(wizard::showsBack(0));
  EXPECT_TRUE(wizard::showsBack(1));
  EXPECT_TRUE(wizard::showsBack(5));
  for (int step : {0, 1, 2, 3, 4}) EXPECT_FALSE(wizard::isFinishStep(step, 6)) << step;
  // With six steps the last index is 5, but steps past the end and below zero count as the finish
  // too. A plain comparison with 5 would fail here for 6, 9 and -1.
  for (int step : {5, 6, 9, -1}) EXPECT_TRUE(wizard::isFinishStep(step, 6)) << step;
  // The same six as the count handed to isFinishStep above; a step added to the wizard changes
  // both numbers and the step lists around them.
  EXPECT_EQ(wizard::stepTitles().size(), 6u);
  EXPECT_EQ(wizard::stepTitles().front(), "Anmelden");
  EXPECT_EQ(wizard::stepTitles().back(), "Einrichtung abschließen");
}

// Each of the first two steps has its own condition and ignores the other's: step 0 looks at the
// session alone, so two displays do not help while signed out, and step 1 looks at the displays
// alone, so three are enough even when signed out. From step 2 on nothing holds the button back.
TEST(WizardSteps, WeiterNeedsASessionFirstAndThenADisplay) {
  struct Row {
    int step;
    Auth auth;
    std::size_t displays;
    bool can;
  };
  const Row rows[] = {
      {0, Auth::signedIn, 0, true},  {0, Auth::signedOut, 2, false}, {0, Auth::expired, 1, false},
      {0, Auth::unknown, 1, false},  {1, Auth::signedIn, 0, false},  {1, Auth::signedIn, 1, true},
      {1, Auth::signedOut, 3, true}, {2, Auth::signedOut, 0, true},  {3, Auth::signedIn, 0, true},
      {4, Auth::expired, 0, true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(wizard::canAdvance(r.step, r.auth, r.displays), r.can)
        << "step " << r.step << " auth " << int(r.auth) << " displays " << r.displays;
  }
}

TEST(WizardSteps, TheIndicatorDrawsCurrentDoneAndComingRows) {
  // The row's index comes first, the wizard's current step second.
  EXPECT_EQ(wizard::rowState(2, 2), RowState::current);
  EXPECT_EQ(wizard::rowState(0, 2), RowState::done);
  EXPECT_EQ(wizard::rowState(3, 2), RowState::toCome);
  // A current step past the last row leaves that row done, so no row has to be the current one.
  EXPECT_EQ(wizard::rowState(5, 9), RowState::done);

  // Fully transparent. Each look uses it for just one of its second and third colours: the current
  // row for the third, the other two for the second.
  constexpr ui::kit::Colour clear{0, 0, 0, 0};
  const auto current = wizard::rowStyle(RowState::current);
  EXPECT_EQ(current, (wizard::RowStyle{Theme::onAccent, Theme::accent, clear, FontWeight::semibold,
                                       Theme::text}));
  const auto done = wizard::rowStyle(RowState::done);
  EXPECT_EQ(done, (wizard::RowStyle{Theme::accent, clear, Theme::accent.withOpacity(0.5),
                                    FontWeight::regular, Theme::textSecondary}));
  const auto coming = wizard::rowStyle(RowState::toCome);
  EXPECT_EQ(coming, (wizard::RowStyle{Theme::textTertiary, clear, Theme::border,
                                      FontWeight::regular, Theme::textSecondary}));
}

// The pixel size is twice the logical size, so a detail line built from the wrong pair shows up:
// 1920 × 1080 must read 3840 × 2160. Every display gets the same key, so tests that tell displays
// apart set their own.
core::DisplayInfo display(int width, int height, double hz) {
  core::DisplayInfo d;
  d.key = "k";
  d.width = width;
  d.height = height;
  d.pixelWidth = width * 2;
  d.pixelHeight = height * 2;
  d.refreshHz = hz;
  return d;
}

TEST(WizardText, TheDetailLineOfADisplay) {
  auto main = display(1280, 720, 60);
  main.pixelWidth = 2560;
  main.pixelHeight = 1440;
  main.connection = "DisplayPort über USB-C";
  main.isMain = true;
  auto guessed = display(1920, 1080, 60);
  guessed.adapter = "CalDigit TS3 Plus";
  guessed.adapterIsGuess = true;
  // Copied while the adapter is still a guess; clearing the flag is what turns "vermutlich über"
  // into a plain "über".
  auto known = guessed;
  known.adapterIsGuess = false;
  known.connection = "HDMI";
  // Each control character becomes one space and nothing is trimmed: the \x01 after "MI" leaves a
  // space in front of the separator's own, hence the two blanks in the expected text. The lone
  // \xff is no valid UTF-8 and becomes U+FFFD.
  auto hostile = display(1920, 1080, 60);
  hostile.connection = std::string("HD\nMI\x01");
  hostile.adapter = std::string("Dock\t\xff");

  struct Row {
    core::DisplayInfo display;
    std::string detail;
  };
  // Rates round to the nearest whole number with halves going up, so 24.5 gives 25, where rounding
  // to even would give 24. NaN reads as 0 Hz. Only a height greater than the width makes
  // "Hochformat"; a square display stays "Querformat".
  const Row rows[] = {
      {main, "2560 × 1440 · 60 Hz · Querformat · DisplayPort über USB-C · Primärdisplay"},
      {display(1920, 1080, 59.5), "3840 × 2160 · 60 Hz · Querformat"},
      {display(1920, 1080, 59.94), "3840 × 2160 · 60 Hz · Querformat"},
      {display(1920, 1080, 29.97), "3840 × 2160 · 30 Hz · Querformat"},
      {display(1920, 1080, 24.5), "3840 × 2160 · 25 Hz · Querformat"},
      {display(1080, 1920, 60), "2160 × 3840 · 60 Hz · Hochformat"},
      {display(1200, 1200, 60), "2400 × 2400 · 60 Hz · Querformat"},
      {display(1920, 1080, 0), "3840 × 2160 · 0 Hz · Querformat"},
      {display(1920, 1080, std::numeric_limits<double>::quiet_NaN()),
       "3840 × 2160 · 0 Hz · Querformat"},
      {guessed, "3840 × 2160 · 60 Hz · Querformat · vermutlich über CalDigit TS3 Plus"},
      {known, "3840 × 2160 · 60 Hz · Querformat · HDMI · über CalDigit TS3 Plus"},
      // Text from the display's EDID or the device tree never brings a line break or control
      // character into the label, and broken UTF-8 is mended.
      {hostile, "3840 × 2160 · 60 Hz · Querformat · HD MI  · über Dock \uFFFD"},
  };
  for (const auto& r : rows) EXPECT_EQ(wizard::displayDetail(r.display), r.detail);

  auto named = display(1920, 1080, 60);
  named.name = "DELL\nU2720Q";
  named.vendorID = 0x10ac;
  // The maker's name comes from the vendor ID and is put in front even when the display's name
  // already begins with it.
  EXPECT_EQ(wizard::displayTitle(named), "Dell DELL U2720Q");
  named.vendorID = 0;
  EXPECT_EQ(wizard::displayTitle(named), "Hersteller unbekannt DELL U2720Q");
  // Carriage return and line feed are replaced one by one, which leaves two spaces at the end.
  EXPECT_EQ(wizard::signedInLine(std::string("demo@quorvel.test\r\n")),
            "Angemeldet: demo@quorvel.test  ");
  EXPECT_EQ(wizard::signedInLine(std::nullopt), "Angemeldet: ");
}

TEST(WizardText, EveryRowButTheLastDisplaysHasAHairline) {
  auto a = display(1920, 1080, 60);
  auto b = a;
  auto c = a;
  // The copies share the helper's key, and the hairline rule compares keys, so each needs its own.
  a.key = "a";
  b.key = "b";
  c.key = "c";
  a.name = b.name = c.name = "LG HDR 4K";
  EXPECT_EQ(
      (std::vector<bool>{wizard::hairlineAfter({a, b, c}, 0), wizard::hairlineAfter({a, b, c}, 1),
                         wizard::hairlineAfter({a, b, c}, 2)}),
      (std::vector<bool>{true, true, false}));
  // Two displays of one name: the rule goes by key, so only the last row ends without one.
  EXPECT_TRUE(wizard::hairlineAfter({a, b}, 0));
  EXPECT_FALSE(wizard::hairlineAfter({a, b}, 1));
  EXPECT_FALSE(wizard::hairlineAfter({a}, 0));
  // Index 0 lies outside an empty list; the answer is false, with no last element to compare
  // against.
  EXPECT_FALSE(wizard::hairlineAfter({}, 0));
}

TEST(WizardText, DocksAndTheDisplayLinkAgent) {
  core::HardwareSnapshot both;
  both.thunderboltDevices = {"CalDigit TS3 Plus", "OWC Thunderbolt Hub"};
  both.usbDocks = {"Dell WD19"};
  // Thunderbolt devices win outright: the USB dock is left out, not appended. USB docks are listed
  // only when there is no Thunderbolt device, as in the next snapshot.
  EXPECT_EQ(wizard::dockList(both), "CalDigit TS3 Plus · OWC Thunderbolt Hub");
  core::HardwareSnapshot docks;
  docks.usbDocks = {"Dell WD19", "Lenovo USB-C Dock\n"};
  EXPECT_EQ(wizard::dockList(docks), "Dell WD19 · Lenovo USB-C Dock ");
  EXPECT_EQ(wizard::dockList({}),
            "Keine Dockingstation oder Thunderbolt-Hardware erkannt. Passive USB-C- und "
            "HDMI-Adapter werden möglicherweise nicht einzeln angezeigt.");

  using Agent = diagnostics::DisplayLinkAgent;
  using Note = wizard::DisplayLinkNote;
  struct Row {
    Agent agent;
    std::optional<Note> note;
  };
  // Without an adapter there is no note, even if the manager is running. With one, a missing
  // version means not installed, and a version without a running manager means not active; these
  // two notes carry true, the active one false.
  const Row rows[] = {
      {Agent{false, "1.10", true}, std::nullopt},
      {Agent{false, std::nullopt, false}, std::nullopt},
      {Agent{true, "1.10", true},
       Note{"DisplayLink-Adapter erkannt. DisplayLink Manager 1.10 ist aktiv.", false}},
      {Agent{true, "1.10", false},
       Note{"DisplayLink-Adapter erkannt, DisplayLink Manager ist nicht aktiv. Weitere "
            "Informationen unter „System prüfen“.",
            true}},
      {Agent{true, std::nullopt, false},
       Note{"DisplayLink-Adapter erkannt, DisplayLink Manager ist jedoch nicht installiert. "
            "Informationen zur Einrichtung finden Sie unter „System prüfen“.",
            true}},
  };
  for (const auto& r : rows) EXPECT_EQ(wizard::displayLinkNote(r.agent), r.note);
  // Without a snapshot there is nothing to say.
  EXPECT_EQ(wizard::displayLinkNote(diagnostics::displayLinkAgent(std::nullopt)), std::nullopt);
}

}  // namespace
