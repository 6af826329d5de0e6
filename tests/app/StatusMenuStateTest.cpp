// The status menu of a real application state: the saved assignments with their players and
// the account's screens, the displays in the state's order, the admin PIN as published.

#include "app/AppFixture.h"
#include "app/StatusMenuState.h"
#include "support/SilentSecrets.h"

namespace {

using testsupport::assignmentFor;
using testsupport::display;

// An entry that is missing from the menu counts as disabled.
bool kioskItemEnabled(const std::vector<app::StatusMenuItem>& items) {
  auto kiosk = std::find_if(items.begin(), items.end(),
                            [](const auto& i) { return i.title == "Kiosk-Modus aktivieren"; });
  return kiosk != items.end() && kiosk->enabled;
}

class StatusMenuState : public testsupport::AppFixture {};

// Separators and other kinds are left out, so an index into the result counts real entries only.
std::vector<std::string> titles(const std::vector<app::StatusMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (item.kind == app::StatusMenuItem::Kind::item) out.push_back(item.title);
  }
  return out;
}

TEST_F(StatusMenuState, AssignmentsDisplaysAndTheAccountMeetInTheMenu) {
  auto left = display("A", "Links", 0, 0);
  auto right = display("B", "Rechts", 1920, 0);
  // Given in reverse, so that the order in the menu must come from the positions and not from this
  // list.
  present = {right, left};
  storeSecret(core::Keychain::kToken, server.account().token);
  core::AppConfig config;
  config.setupDone = true;
  config.assignments = {assignmentFor(left, "dev-1", "EING4NG", "Eingang"),
                        assignmentFor(right, "gone", "ALT0001", "Alt")};
  // Paused and also unknown to the account: two states compete for the second entry.
  config.assignments[1].enabled = false;
  saveConfig(config);
  auto& s = started();
  // The account's screens must be there, as only they show that "gone" is missing.
  ASSERT_TRUE(s.session().remoteLoaded.get());

  auto items = app::statusMenu(app::statusMenuInput(s));
  auto shown = titles(items);
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[0], "0 von 2 Bildschirmen aktiv");
  // Displays sorted by position; the screen missing from the account wins over the pause.
  EXPECT_EQ(shown[1], "1  Eingang — Wird gestartet");
  EXPECT_EQ(shown[2], "2  Alt — In QUORVEL entfernt");
  EXPECT_FALSE(kioskItemEnabled(items));
  // Sets the published value alone, without storing a PIN; the menu reads nothing else for this
  // entry.
  s.kiosk().pinStored.set(true);
  EXPECT_TRUE(kioskItemEnabled(app::statusMenu(app::statusMenuInput(s))));
}

TEST_F(StatusMenuState, TheKioskItemFollowsThePublishedPinWithoutAskingTheKeyring) {
  auto d = display("A", "Eingang", 0, 0);
  present = {d};
  core::AppConfig config;
  config.setupDone = true;
  config.assignments = {assignmentFor(d, "dev-1", "EING4NG", "Eingang")};
  saveConfig(config);
  // Put in place before the start, so that the state's keychain works on this counting store.
  auto counting = std::make_shared<testsupport::SilentSecrets>(false);
  secretStore = counting;
  auto& s = started();
  ASSERT_FALSE(s.kiosk().pinStored.get());
  const int reads = counting->reads();
  EXPECT_FALSE(kioskItemEnabled(app::statusMenu(app::statusMenuInput(s))));

  EXPECT_TRUE(run(core::setAdminPIN(s.keychain(), "4711")));
  // Saving the PIN does not publish it here; starting the kiosk part reads the store and sets
  // pinStored.
  run(s.kiosk().start());
  ASSERT_TRUE(s.kiosk().pinStored.get());
  const int afterKiosk = counting->reads();
  // Shows that the counter notices real reads, without which the equality at the end would mean
  // little.
  EXPECT_GT(afterKiosk, reads);
  // Several menus in a row, because the menu is built often and each build must do without the
  // keyring.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(kioskItemEnabled(app::statusMenu(app::statusMenuInput(s))));
  }
  EXPECT_EQ(counting->reads(), afterKiosk);
}

}  // namespace
