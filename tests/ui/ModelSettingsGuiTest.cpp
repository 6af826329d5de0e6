// The 3D-model settings card: what it shows for the configuration and the worker's state, as a
// table, and the card itself in a themed window, read back by pixels.

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "core/Log.h"
#include "core/SystemLoad.h"
#include "models3d/ModelService.h"
#include "server/APIClient.h"
#include "support/Screenshot.h"
#include "support/TempDir.h"
#include "support/ViewTheme.h"
#include "ui/kit/Theme.h"
#include "ui/models3d/ModelSettings.h"
#include "ui/models3d/ModelSettingsText.h"

namespace {

using testsupport::near;
using testsupport::pumpUntil;
using testsupport::Rgb;
using testsupport::Screenshot;
using ui::models3d::Done;
using ui::models3d::ModelCard;
using ui::models3d::ModelCardFacts;
using ui::models3d::Phase;
using ui::models3d::Tone;
using Kind = Phase::Kind;

// The expected pixels are written out as channels from 0 to 255 and not read from the theme, so a
// changed palette colour makes the probes fail.
constexpr Rgb kLime{200, 250, 54};
constexpr Rgb kControl{42, 44, 48};
constexpr Rgb kWarning{245, 174, 66};
constexpr Rgb kBackground{23, 24, 26};

// 14:05 UTC on 3 March 2026.
async::WallTime at1405() { return std::chrono::system_clock::from_time_t(1772546700); }

// Runs with the time zone UTC and no locale at all, as on a system without German locales.
class PlainSystem {
 public:
  // Both old values are copied into strings at once, because the pointers from getenv and
  // setlocale may no longer hold after the next change. Calling setlocale with a null name only
  // asks for the current locale.
  PlainSystem() {
    const char* tz = std::getenv("TZ");
    if (tz) tz_ = tz;
    locale_ = std::setlocale(LC_ALL, nullptr);
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ; the same call is needed after the restoring.
    tzset();
    std::setlocale(LC_ALL, "C");
  }
  // Time zone and locale belong to the whole process, so they are put back for the tests that
  // follow. A TZ that was not set is removed again, since an empty TZ would not mean the same.
  ~PlainSystem() {
    if (tz_) {
      setenv("TZ", tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    std::setlocale(LC_ALL, locale_.c_str());
  }

 private:
  // Empty when TZ was not set at all, which differs from a TZ set to an empty text.
  std::optional<std::string> tz_;
  std::string locale_;
};

TEST(ModelCardText, PhasesGiveTheirTagTextAndTone) {
  struct Case {
    Phase phase;
    std::string text;
    Tone tone;
  };
  // A reason is joined to the paused text by a dash, and the computing text carries its
  // percentage. Paused and unsupported warn, off is neutral, and idle counts as online just like
  // computing and uploading.
  const std::vector<Case> cases = {
      {Phase::of(Kind::paused, "Arbeitsspeicher knapp"), "Pausiert – Arbeitsspeicher knapp",
       Tone::warn},
      {Phase::computingAt(42), "Berechnet 3D-Modell – 42 %", Tone::online},
      {Phase::of(Kind::off), "Aus", Tone::neutral},
      {Phase::of(Kind::idle), "Bereit – kein Modell ausstehend", Tone::online},
      {Phase::of(Kind::unsupported),
       "Dieser Rechner kann keine 3D-Modelle berechnen (COLMAP fehlt)", Tone::warn},
      {Phase::of(Kind::uploading), "3D-Modell wird hochgeladen", Tone::online},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::models3d::phaseText(c.phase), c.text);
    EXPECT_EQ(ui::models3d::phaseTone(c.phase), c.tone) << c.text;
  }
}

TEST(ModelCardText, LastResultInGermanFormsWithoutAnInstalledLocale) {
  PlainSystem plain;
  // The fields are the time of finishing, the seconds taken and the number of triangles. The C
  // locale groups no digits, so the dots must come from the text code itself.
  EXPECT_EQ(ui::models3d::lastResultText({at1405(), 97, 123456}),
            "Zuletzt fertig: 14:05 · 123.456 Dreiecke · 97 s");
  // Ten hours after 14:05 is past midnight: the hour keeps its two digits as 00, and 999 is still
  // too short for a dot.
  EXPECT_EQ(ui::models3d::lastResultText({at1405() + std::chrono::hours(10), 3, 999}),
            "Zuletzt fertig: 00:05 · 999 Dreiecke · 3 s");
  EXPECT_EQ(ui::models3d::groupedNumber(1234567), "1.234.567");
  // The minus sign does not count as a digit when the groups of three are formed.
  EXPECT_EQ(ui::models3d::groupedNumber(-1000), "-1.000");
  EXPECT_EQ(ui::models3d::groupedNumber(0), "0");
}

TEST(ModelCardText, TheSwitchAndTheStatusRowFollowChoiceAndCapability) {
  PlainSystem plain;
  struct Case {
    const char* name;
    // An empty choice means the user never chose; an empty capability means the engine has not
    // answered yet.
    std::optional<bool> chosen;
    std::optional<bool> capable;
    bool on, reacts, row;
    std::string tag;
  };
  const Phase computing = Phase::computingAt(42);
  // The switch is on only when chosen and capable, and reacts only when capable. The status row
  // shows when the models are chosen or the machine is known to be incapable. The tag is filled in
  // even for a hidden row, and a known lack of capability replaces the phase's text.
  const std::vector<Case> cases = {
      {"never chosen", std::nullopt, true, false, true, false, "Berechnet 3D-Modell – 42 %"},
      {"switched off", false, true, false, true, false, "Berechnet 3D-Modell – 42 %"},
      {"switched on", true, true, true, true, true, "Berechnet 3D-Modell – 42 %"},
      {"not capable, chosen", true, false, false, false, true,
       "Dieser Rechner kann keine 3D-Modelle berechnen (COLMAP fehlt)"},
      {"not capable, never chosen", std::nullopt, false, false, false, true,
       "Dieser Rechner kann keine 3D-Modelle berechnen (COLMAP fehlt)"},
      {"still asking, chosen", true, std::nullopt, false, false, true,
       "Berechnet 3D-Modell – 42 %"},
      {"still asking, not chosen", false, std::nullopt, false, false, false,
       "Berechnet 3D-Modell – 42 %"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ModelCard card = ui::models3d::modelCard({c.chosen, c.capable, computing, std::nullopt});
    EXPECT_EQ(card.switchOn, c.on);
    EXPECT_EQ(card.switchReacts, c.reacts);
    EXPECT_EQ(card.statusShown, c.row);
    EXPECT_EQ(card.tagText, c.tag);
    EXPECT_FALSE(card.lastResult);  // nothing finished yet: the row holds only the tag
  }
  const ModelCard done =
      ui::models3d::modelCard({true, true, Phase::of(Kind::idle), Done{at1405(), 97, 123456}});
  EXPECT_EQ(done.lastResult, "Zuletzt fertig: 14:05 · 123.456 Dreiecke · 97 s");
}

// An engine that says it can run and is never asked for more.
class ReadyEngine : public models3d::PhotogrammetryCore::PhotogrammetryEngine {
 public:
  // Answers as a coroutine, so the service gets the capability as a task's result, not as a plain
  // value.
  async::Task<bool> isSupported() override { co_return true; }
  std::unique_ptr<models3d::PhotogrammetryCore::PhotogrammetrySession> makeSession(
      std::vector<models3d::PhotogrammetryCore::Sample>, std::filesystem::path) override {
    return nullptr;
  }
};

class ModelSettingsCard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::startViewTests(VISTARO_SOURCE_DIR); }

  // Builds a worker over the fixture's client and log, which must outlive it; a worker held by the
  // test body is gone before the fixture's members are. A null engine is allowed.
  std::unique_ptr<models3d::ModelService> service(
      std::shared_ptr<models3d::PhotogrammetryCore::PhotogrammetryEngine> engine) {
    auto s = std::make_unique<models3d::ModelService>(
        api, std::make_unique<core::SystemLoad>(temp.path()), std::move(engine), log);
    // Waits for the engine's answer, so that a card built afterwards does not start in the state
    // of still asking. This is an EXPECT because a fatal assertion cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(pumpUntil([&] { return s->capable->has_value(); }));
    return s;
  }
  // A failed assertion here leaves only this function; the calling test goes on. The window holds
  // the card without owning it.
  void show(Gtk::Widget& card) {
    window.set_name("main-window");
    window.set_default_size(560, 260);
    card.set_margin_start(20);
    card.set_margin_end(20);
    card.set_margin_top(20);
    window.add(card);
    ASSERT_TRUE(testsupport::showAndWait(window));
  }
  // A widget's colour at a point, once the window shows it.
  bool shows(Gtk::Widget& widget, int x, int y, Rgb colour) {
    Rgb seen{-1, -1, -1};
    const bool ok = pumpUntil([&] {
      auto shot = Screenshot::of(widget);
      // No real colour is near -1000, so a screenshot that could not be taken counts as a miss and
      // the waiting goes on.
      seen = shot ? shot->at(x, y) : Rgb{-1000, -1000, -1000};
      return near(seen, colour);
    });
    if (!ok) {
      ADD_FAILURE() << "(" << x << "," << y << ") shows " << seen.r << "," << seen.g << ","
                    << seen.b;
    }
    return ok;
  }
  // The switch's track, in the coordinates of the switch row.
  bool trackShows(ui::models3d::ModelSettings& card, Rgb colour) {
    int x = 0;
    int y = 0;
    card.toggle().track().translate_coordinates(card.toggle(), 0, 0, x, y);
    // The point lies near the upper edge of the track, where the track's colour is expected both
    // when the switch is on and when it is off.
    return shows(card.toggle(), x + 24, y + 2, colour);
  }
  // Hands a press straight to the toggle's widget, with no pointer involved. The card must be
  // shown first, since the toggle has no window to name in the event before it is realised. The
  // event lives on the stack and only borrows that window.
  void click(ui::models3d::ModelSettings& card) {
    GdkEventButton press{};
    press.type = GDK_BUTTON_PRESS;
    press.button = 1;
    press.window = card.toggle().get_window()->gobj();
    press.x = 5;
    press.y = 5;
    gtk_widget_event(GTK_WIDGET(card.toggle().gobj()), reinterpret_cast<GdkEvent*>(&press));
  }

  // Declared before the log, whose files lie in this folder: members are destroyed in reverse
  // order, so the log goes before the folder does.
  testsupport::TempDir temp;
  core::Log log{temp.path() / "log"};
  server::APIClient api{"http://127.0.0.1:9", std::nullopt};
  async::Published<core::AppConfig> config;
  // The values the card has reported through its callback, in order.
  std::vector<bool> chosen;
  Gtk::Window window;
};

TEST_F(ModelSettingsCard, ACapableMachineSwitchesTheRowOnAndOff) {
  auto worker = service(std::make_shared<ReadyEngine>());
  core::AppConfig c;
  c.renderModels = true;
  config.set(c);
  worker->phase.set(Phase::computingAt(42));
  worker->lastDone.set(Done{at1405(), 97, 123456});
  // The callback records the choice and publishes it in a changed copy of the configuration, which
  // leaves the other settings as they were. The card is declared after the worker it refers to,
  // and so is destroyed before it.
  ui::models3d::ModelSettings card(config, *worker, [this](bool value) {
    chosen.push_back(value);
    auto next = config.get();
    next.renderModels = value;
    config.set(next);
  });
  show(card);

  EXPECT_TRUE(trackShows(card, kLime)) << "on";
  EXPECT_TRUE(card.statusRow().get_mapped());
  EXPECT_EQ(card.tag().get_text(), "Berechnet 3D-Modell – 42 %");
  EXPECT_TRUE(shows(card.tag(), 2, 9, kLime)) << "online tag";
  EXPECT_TRUE(card.lastResult().get_mapped());
  // The explanation wraps instead of being cut: the label is taller than two lines.
  EXPECT_GT(card.toggle().label().get_allocated_height(), 3 * 14);

  // The worker's phase is drawn as soon as it changes.
  worker->phase.set(Phase::of(Kind::paused, "Arbeitsspeicher knapp"));
  // Read without waiting: the text has to change within the call that sets the phase, whereas the
  // pixels below need time to be drawn.
  EXPECT_EQ(card.tag().get_text(), "Pausiert – Arbeitsspeicher knapp");
  EXPECT_TRUE(shows(card.tag(), 2, 9, kWarning)) << "warn tag";

  click(card);
  // One press gives exactly one report, and it has arrived by the time the press returns.
  EXPECT_EQ(chosen, (std::vector<bool>{false}));
  EXPECT_TRUE(trackShows(card, kControl)) << "off";
  EXPECT_TRUE(pumpUntil([&] { return !card.statusRow().get_mapped(); }));
}

TEST_F(ModelSettingsCard, AMachineWithoutTheEngineShowsWhyAndDoesNotReact) {
  // Without an engine the capability becomes known as false, so the card shows an incapable
  // machine and not one still being asked.
  auto worker = service(nullptr);
  core::AppConfig c;
  c.renderModels = true;
  config.set(c);
  ui::models3d::ModelSettings card(config, *worker,
                                   [this](bool value) { chosen.push_back(value); });
  show(card);

  // Off, and dimmed like every control that does not react.
  EXPECT_TRUE(trackShows(card, testsupport::over(kControl, 0.4, kBackground)));
  EXPECT_FALSE(card.toggle().is_sensitive());
  EXPECT_TRUE(card.statusRow().get_mapped());
  EXPECT_EQ(card.tag().get_text(), "Dieser Rechner kann keine 3D-Modelle berechnen (COLMAP fehlt)");
  // The worker has finished nothing here, so the row holds only the tag with the reason.
  EXPECT_FALSE(card.lastResult().get_mapped());
  click(card);
  // The callback would have recorded any report, so an empty list shows that the press changed
  // nothing.
  EXPECT_TRUE(chosen.empty());
}

}  // namespace
