// Whether an admin PIN is stored is published from what the keyring last told: the start-up
// read, starting the kiosk and an unlock.

#include "app/AppFixture.h"

namespace {

using testsupport::assignmentFor;
using testsupport::display;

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
  EXPECT_FALSE(s.kiosk().pinStored.get());
  // Without a PIN the kiosk does not start and nothing changes.
  run(s.kiosk().start());
  EXPECT_FALSE(s.kiosk().pinStored.get());
  EXPECT_FALSE(s.kiosk().active.get());

  // A PIN stored meanwhile (not through the state) is learnt when the kiosk starts.
  storePIN("4711");
  run(s.kiosk().start());
  EXPECT_TRUE(s.kiosk().pinStored.get());
  EXPECT_TRUE(s.kiosk().active.get());
}

TEST_F(PinStored, AStoredPinIsKnownFromTheStartAndSurvivesALockedKeyring) {
  oneScreen();
  storePIN("4711");
  auto& s = started();
  EXPECT_TRUE(s.kiosk().pinStored.get());
  run(s.kiosk().start());
  ASSERT_TRUE(s.kiosk().active.get());

  // Locked meanwhile: the unlock still works with the record read before, and its refresh,
  // which finds nothing, does not count the PIN as gone.
  secrets->failWith(1);
  EXPECT_TRUE(run(s.kiosk().unlock("4711")));
  settle();
  EXPECT_TRUE(s.kiosk().pinStored.get());
}

}  // namespace
