// Whether an admin PIN is stored is published from what the keyring last told: the start-up
// read, starting the kiosk and an unlock; the status menu reads it without asking the keyring.

#include "app/AppFixture.h"
#include "app/StatusMenuState.h"
#include "support/SilentSecrets.h"

namespace {

using testsupport::assignmentFor;
using testsupport::display;

bool kioskItemEnabled(const std::vector<app::StatusMenuItem>& items) {
  auto kiosk = std::find_if(items.begin(), items.end(),
                            [](const auto& i) { return i.title == "Kiosk-Modus aktivieren"; });
  return kiosk != items.end() && kiosk->enabled;
}

class PinStored : public testsupport::AppFixture {
 protected:
  void oneScreen() {
    auto d = display("A", "Eingang", 0, 0);
    present = {d};
    core::AppConfig config;
    config.setupDone = true;
    config.assignments = {assignmentFor(d, "dev-1", "EING4NG", "Eingang")};
    saveConfig(config);
  }
};

TEST_F(PinStored, FollowsTheStartUpReadAndStartingTheKiosk) {
  auto& s = started();
  EXPECT_FALSE(s.pinStored.get());
  // Without a PIN the kiosk does not start and nothing changes.
  run(s.startKiosk());
  EXPECT_FALSE(s.pinStored.get());
  EXPECT_FALSE(s.kioskActive.get());

  // A PIN stored meanwhile (not through the state) is learnt when the kiosk starts.
  storePIN("4711");
  run(s.startKiosk());
  EXPECT_TRUE(s.pinStored.get());
  EXPECT_TRUE(s.kioskActive.get());
}

TEST_F(PinStored, AStoredPinIsKnownFromTheStartAndSurvivesALockedKeyring) {
  oneScreen();
  storePIN("4711");
  auto& s = started();
  EXPECT_TRUE(s.pinStored.get());
  run(s.startKiosk());
  ASSERT_TRUE(s.kioskActive.get());

  // Locked meanwhile: the unlock still works with the record read before, and its refresh,
  // which finds nothing, does not count the PIN as gone.
  secrets->failWith(1);
  EXPECT_TRUE(run(s.unlock("4711")));
  settle();
  EXPECT_TRUE(s.pinStored.get());
}

TEST_F(PinStored, TheStatusMenuReadsItWithoutAskingTheKeyring) {
  oneScreen();
  auto counting = std::make_shared<testsupport::SilentSecrets>(false);
  secretStore = counting;
  auto& s = started();
  ASSERT_FALSE(s.pinStored.get());
  const int reads = counting->reads();
  EXPECT_FALSE(kioskItemEnabled(app::statusMenu(app::statusMenuInput(s))));

  EXPECT_TRUE(run(core::setAdminPIN(s.keychain(), "4711")));
  run(s.startKiosk());
  ASSERT_TRUE(s.pinStored.get());
  const int afterKiosk = counting->reads();
  EXPECT_GT(afterKiosk, reads);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(kioskItemEnabled(app::statusMenu(app::statusMenuInput(s))));
  }
  EXPECT_EQ(counting->reads(), afterKiosk);
}

}  // namespace
