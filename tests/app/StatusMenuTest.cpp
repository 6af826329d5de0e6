/*
 * Feeds hand-built inputs to app::statusText, app::statusMenu and app::opensMainWindowAtLaunch and
 * compares what comes back. The menu tests fill a StatusMenuInput with screens, displays and a
 * flag, compare the titles of all items in order, then look single items up by title to check
 * their enabled flag, action and display key. The launch test walks a table of facts in the same
 * way. Expected titles are spelled out in full, so a change of wording or order in the menu has to
 * be made here as well.
 */
#include <gtest/gtest.h>

#include "app/MainWindowDecision.h"
#include "app/StatusMenu.h"

namespace {

using app::StatusAction;
using app::StatusMenuInput;
using Phase = playback::PlayerStatus::Phase;

// The title is derived from the id, so "a" appears in the expected menu rows as "Schirm a". The
// defaults describe a screen that is enabled and not removed; a case names only what differs.
StatusMenuInput::Screen screen(std::string id, Phase phase, bool enabled = true,
                               bool removed = false) {
  return {id, "Schirm " + id, enabled, removed, phase};
}

// The items after the display rows never change their titles; only their enabled flags do.
std::vector<std::string> titles(const std::vector<app::StatusMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    // A separator is shown as a dash whatever its title holds, so its position counts in the
    // comparison too.
    out.push_back(item.kind == app::StatusMenuItem::Kind::separator ? "—" : item.title);
  }
  return out;
}

// Returns a reference into the given vector, so the caller must keep that vector in a variable for
// as long as it uses the item. The first item with the title wins.
const app::StatusMenuItem& item(const std::vector<app::StatusMenuItem>& items,
                                const std::string& title) {
  for (const auto& i : items) {
    if (i.title == title) return i;
  }
  // A reference cannot stand for "not found", so a missing title ends the test with an exception
  // that names it.
  throw std::runtime_error("kein Eintrag " + title);
}

TEST(StatusMenuTest, StatusTextOfAScreen) {
  struct Row {
    StatusMenuInput::Screen screen;
    std::string text;
  } rows[] = {
      {screen("a", Phase::stopped), "Wird gestartet"},
      {screen("a", Phase::loading), "Wird gestartet"},
      {screen("a", Phase::running), "Aktiv"},
      {screen("a", Phase::recovering), "Wiedergabefehler"},
      {screen("a", Phase::running, false), "Angehalten"},
      {screen("a", Phase::running, true, true), "In QUORVEL entfernt"},
      // The removal takes precedence over the pause.
      {screen("a", Phase::stopped, false, true), "In QUORVEL entfernt"},
  };
  for (const auto& row : rows) EXPECT_EQ(app::statusText(row.screen), row.text);
}

// The heading counts screens that are both enabled and running against all screens: one running
// and one loading give "1 von 2", one paused gives "0 von 1". Display rows follow the order of the
// displays, not of the screens, and keep the display's own number: with d2 unassigned, the rows
// are 1 and 3. A screen whose display is not connected still counts in the heading but gets no
// row.
TEST(StatusMenuTest, HeaderRowsAndEnabledItems) {
  struct Row {
    std::string name;
    StatusMenuInput input;
    std::vector<std::string> titles;
    // Expected state of the reload item, which needs at least one screen. It also selects the
    // expected action, because the disabled item must carry StatusAction::none.
    bool reload;
    // The kiosk item needs a screen as well as the input's last flag: the first case has only the
    // flag, the third only the screen, and both expect false.
    bool kiosk;
  } rows[] = {
      {"nichts eingerichtet",
       {{}, {{"d1", 1, std::nullopt}}, true},
       {"Noch keine Bildschirme eingerichtet", "—", "QUORVEL Vistaro öffnen",
        "Alle Player neu laden", "Bildschirme identifizieren", "System prüfen", "—",
        "Kiosk-Modus aktivieren", "—", "Beenden"},
       false,
       false},
      {"einer läuft, einer lädt; nur zugewiesene Anzeigen",
       {{screen("a", Phase::running), screen("b", Phase::loading)},
        {{"d1", 1, "b"}, {"d2", 2, std::nullopt}, {"d3", 3, "a"}},
        true},
       {"1 von 2 Bildschirmen aktiv", "1  Schirm b — Wird gestartet", "3  Schirm a — Aktiv", "—",
        "QUORVEL Vistaro öffnen", "Alle Player neu laden", "Bildschirme identifizieren",
        "System prüfen", "—", "Kiosk-Modus aktivieren", "—", "Beenden"},
       true,
       true},
      {"angehaltene zählen nicht, ohne PIN kein Kiosk",
       {{screen("a", Phase::running, false)}, {{"d1", 1, "a"}}, false},
       {"0 von 1 Bildschirmen aktiv", "1  Schirm a — Angehalten", "—", "QUORVEL Vistaro öffnen",
        "Alle Player neu laden", "Bildschirme identifizieren", "System prüfen", "—",
        "Kiosk-Modus aktivieren", "—", "Beenden"},
       true,
       false},
      {"Zuweisung ohne angeschlossene Anzeige",
       {{screen("a", Phase::running)}, {}, true},
       {"1 von 1 Bildschirmen aktiv", "—", "QUORVEL Vistaro öffnen", "Alle Player neu laden",
        "Bildschirme identifizieren", "System prüfen", "—", "Kiosk-Modus aktivieren", "—",
        "Beenden"},
       true,
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto items = app::statusMenu(row.input);
    EXPECT_EQ(titles(items), row.titles);
    // The first item is a text line, so it stays disabled in every case.
    EXPECT_FALSE(items.front().enabled);
    EXPECT_EQ(item(items, "Alle Player neu laden").enabled, row.reload);
    EXPECT_EQ(item(items, "Alle Player neu laden").action,
              row.reload ? StatusAction::reloadAll : StatusAction::none);
    EXPECT_EQ(item(items, "Kiosk-Modus aktivieren").enabled, row.kiosk);
    EXPECT_TRUE(item(items, "Beenden").enabled);
  }
}

TEST(StatusMenuTest, DisplayRowsSelectTheirDisplay) {
  // Key, number and screen id all differ here, so a row that carried the number 4 or the id "a" as
  // its displayKey would fail.
  auto items = app::statusMenu({{screen("a", Phase::running)}, {{"key-1", 4, "a"}}, false});
  const auto& row = item(items, "4  Schirm a — Aktiv");
  EXPECT_TRUE(row.enabled);
  EXPECT_EQ(row.action, StatusAction::selectDisplay);
  EXPECT_EQ(row.displayKey, "key-1");
}

// The facts stand in the order login, setup, kiosk, PIN, assignment. The rows fit one rule: the
// window stays closed only once setup is done, and then either for a launch at login or when
// kiosk, PIN and assignment are all there.
TEST(MainWindowDecisionTest, Table) {
  struct Row {
    app::LaunchFacts facts;
    bool opens;
  } rows[] = {
      {{false, false, false, false, false}, true},
      {{true, true, false, false, false}, false},  // at login after setup: quietly
      {{true, false, true, true, true}, true},     // setup not done: even at login
      {{false, true, true, true, true}, false},    // the kiosk will start
      {{false, true, true, true, false}, true},    // no screen: the kiosk does not start
      {{false, true, true, false, true}, true},    // no PIN: no kiosk
      {{false, true, false, true, true}, true},    // kiosk not enabled
      {{false, false, true, true, true}, true},
  };
  for (const auto& row : rows) {
    // These rows have no name, so a failure prints the five facts to tell which one it was.
    EXPECT_EQ(app::opensMainWindowAtLaunch(row.facts), row.opens)
        << row.facts.launchedAtLogin << row.facts.setupDone << row.facts.kioskEnabled
        << row.facts.adminPINStored << row.facts.hasAssignment;
  }
}

}  // namespace
