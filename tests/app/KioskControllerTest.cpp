/*
 * Exercises the kiosk's state machine without an X server: a fake desktop records the requests and
 * a manual clock drives the delays. The tests keep a shared handle to the fake's state, through
 * which they press the hot key, take the focus away or block the keyboard, and then read what the
 * kiosk did. Hot-key presses pass through the main loop and need draining, whereas focus checks
 * and keyboard retries fire as the clock is advanced.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "app/FakeKioskDesktop.h"
#include "app/Kiosk.h"
#include "async/Clock.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The order of the members matters: the clock exists before it is installed, the folder before the
// log that writes into it. Kiosks are locals of the tests and so are gone before any of these.
class KioskTest : public ::testing::Test {
 protected:
  int lines(const std::string& text) {
    auto entries = log.entries();
    // Compares the whole text, so a longer line that merely contains it is not counted.
    return int(std::count_if(entries.begin(), entries.end(),
                             [&](const auto& e) { return e.text == text; }));
  }
  std::unique_ptr<app::Kiosk> make() {
    // The kiosk owns the fake desktop, but its state block is shared with the test. The hot key is
    // grabbed during construction, so hotKeyFree has to be set before this call.
    return std::make_unique<app::Kiosk>(std::make_unique<testsupport::FakeKioskDesktop>(desk), log);
  }

  async::ManualClock clock;
  async::ScopedClock scoped{clock};
  testsupport::TempDir folder;
  core::Log log{folder.path()};
  std::shared_ptr<testsupport::FakeDesktopState> desk =
      std::make_shared<testsupport::FakeDesktopState>();
};

TEST_F(KioskTest, ActivateAndDeactivateAreIdempotentAndLogOnce) {
  auto kiosk = make();
  kiosk->activate();
  kiosk->activate();
  EXPECT_TRUE(kiosk->active());
  EXPECT_TRUE(kiosk->cursorHidden());
  EXPECT_TRUE(desk->cursorHidden);
  EXPECT_TRUE(desk->keyboardGrabbed);
  EXPECT_EQ(desk->broughtToFront, 1);
  EXPECT_EQ(lines("Kiosk-Modus aktiviert"), 1);

  kiosk->deactivate();
  kiosk->deactivate();
  EXPECT_FALSE(kiosk->active());
  EXPECT_FALSE(kiosk->cursorHidden());
  EXPECT_FALSE(desk->cursorHidden);
  EXPECT_FALSE(desk->keyboardGrabbed);
  // An empty callback shows that the focus watch was taken down as well, not merely ignored.
  EXPECT_FALSE(desk->lost);
  EXPECT_EQ(lines("Kiosk-Modus deaktiviert"), 1);
}

TEST_F(KioskTest, HotKeyRequestsUnlockFromTheMainLoopActiveOrNot) {
  auto kiosk = make();
  int requests = 0;
  kiosk->onUnlockRequest = [&] { ++requests; };
  desk->pressed();
  EXPECT_EQ(requests, 0);  // not inside the X event dispatch
  async::drainMainLoop();
  EXPECT_EQ(requests, 1);

  kiosk->activate();
  desk->pressed();
  async::drainMainLoop();
  EXPECT_EQ(requests, 2);

  // Unset at the moment the queued press runs: nothing happens.
  desk->pressed();
  kiosk->onUnlockRequest = nullptr;
  async::drainMainLoop();
  EXPECT_EQ(requests, 2);
}

TEST_F(KioskTest, AFailedHotKeyGrabIsAWarning) {
  desk->hotKeyFree = false;
  auto kiosk = make();
  auto entries = log.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().level, core::Log::Level::warn);
  EXPECT_NE(entries.back().text.find("Strg+Alt+Super+K"), std::string::npos);
}

TEST_F(KioskTest, FocusIsTakenBackTwoSecondsAfterItWasLost) {
  auto kiosk = make();
  kiosk->activate();
  // The unlock panel showed the cursor meanwhile: the re-activation hides it again.
  kiosk->showCursor();
  EXPECT_FALSE(desk->cursorHidden);
  // Activation has already grabbed once, so the re-activation is measured against this count.
  int grabs = desk->keyboardGrabs;

  // Losses at 0 s and 1 s: nothing at 1.999 s, the window returns at 2 s. Had the second loss
  // restarted the delay, it would return at 3 s.
  desk->lost();
  clock.advance(1s);
  desk->lost();  // a second loss does not push the check out
  clock.advance(999ms);
  EXPECT_EQ(desk->broughtToFront, 1);
  clock.advance(1ms);
  EXPECT_EQ(desk->broughtToFront, 2);
  EXPECT_TRUE(kiosk->cursorHidden());
  EXPECT_TRUE(desk->cursorHidden);
  EXPECT_EQ(desk->keyboardGrabs, grabs + 1);
  // One loss leads to one re-activation; no timer keeps repeating it.
  clock.advance(10s);
  EXPECT_EQ(desk->broughtToFront, 2);
}

TEST_F(KioskTest, AfterDeactivationAPendingFocusCheckDoesNothing) {
  auto kiosk = make();
  kiosk->activate();
  desk->lost();
  kiosk->deactivate();
  // Well past the two-second delay, so a check left armed would have raised the count and hidden
  // the cursor.
  clock.advance(5s);
  EXPECT_EQ(desk->broughtToFront, 1);
  EXPECT_FALSE(desk->cursorHidden);
  EXPECT_FALSE(desk->keyboardGrabbed);
}

TEST_F(KioskTest, CursorFlagFollowsTheUnlockPanel) {
  auto kiosk = make();
  kiosk->activate();
  kiosk->showCursor();
  EXPECT_FALSE(kiosk->cursorHidden());
  kiosk->hideCursor();  // panel closed without unlocking
  EXPECT_TRUE(kiosk->cursorHidden());
  EXPECT_TRUE(desk->cursorHidden);
}

TEST_F(KioskTest, AKeyboardHeldByAnotherClientIsTakenOnceItIsFree) {
  auto kiosk = make();
  desk->keyboardFree = false;
  kiosk->activate();
  EXPECT_FALSE(desk->keyboardGrabbed);
  const std::string warning =
      "Kiosk-Modus: Tastatur von einem anderen Programm belegt – wird übernommen, sobald sie frei "
      "ist";
  clock.advance(app::Kiosk::kGrabRetry * 4);
  // One try on activation and one for each of the four intervals.
  EXPECT_EQ(desk->keyboardGrabs, 5);
  EXPECT_EQ(lines(warning), 1);  // once, not at every try

  desk->keyboardFree = true;
  clock.advance(app::Kiosk::kGrabRetry);
  EXPECT_TRUE(desk->keyboardGrabbed);
  clock.advance(app::Kiosk::kGrabRetry * 4);
  EXPECT_EQ(desk->keyboardGrabs, 6);  // no more tries once it holds

  // After leaving the kiosk nothing is tried any more.
  desk->keyboardFree = false;
  desk->lost();
  clock.advance(app::Kiosk::kFocusDelay);
  int grabs = desk->keyboardGrabs;
  kiosk->deactivate();
  clock.advance(app::Kiosk::kGrabRetry * 4);
  EXPECT_EQ(desk->keyboardGrabs, grabs);
}

}  // namespace
