/*
 * Tests two timer-driven parts on a ManualClock, so seconds pass without waiting. The watcher
 * gathers a burst of notices into one callback after a quiet time, and the overlay opens a card
 * per entry and closes the set when its duration ends. Fake cards record themselves in a log while
 * they live, which shows what is open. A table checks the mode line's text.
 */
#include <gtest/gtest.h>

#include "async/Clock.h"
#include "core/DisplayWatcher.h"
#include "core/IdentifyOverlay.h"

using namespace std::chrono_literals;

TEST(DisplayWatcher, BurstGivesOneCallbackAfterTheLastNotice) {
  async::ManualClock clock;
  async::ScopedClock scoped(clock);
  int calls = 0;
  core::DisplayWatcher watcher([&] { ++calls; }, core::DisplayWatcher::Source::none);
  for (int i = 0; i < 5; ++i) {  // five notices within half a second
    watcher.notice();
    clock.advance(125ms);
  }
  // The last notice came at 0.5 s; the callback is due at 1.3 s.
  clock.advance(675ms - 125ms + 100ms);  // now 1.2 s
  EXPECT_EQ(calls, 0);
  clock.advance(100ms);
  EXPECT_EQ(calls, 1);
  clock.advance(5s);
  EXPECT_EQ(calls, 1);
  watcher.notice();  // a later change is a new burst
  clock.advance(800ms);
  EXPECT_EQ(calls, 2);
}

TEST(DisplayWatcher, ReleasedWatcherDoesNotCallBack) {
  async::ManualClock clock;
  async::ScopedClock scoped(clock);
  int calls = 0;
  {
    core::DisplayWatcher watcher([&] { ++calls; }, core::DisplayWatcher::Source::none);
    // Leaves a callback pending when the watcher goes out of scope. The second that follows is
    // longer than the quiet time, so a timer that outlived the watcher would show up.
    watcher.notice();
  }
  clock.advance(1s);
  EXPECT_EQ(calls, 0);
}

namespace {

// Records which cards are open.
struct CardLog {
  std::vector<int> open;
  struct Card : core::IdentifyOverlay::Card {
    Card(CardLog& log, int n) : log(log), n(n) { log.open.push_back(n); }
    ~Card() override { std::erase(log.open, n); }
    CardLog& log;
    int n;
  };
  core::IdentifyOverlay::CardMaker maker() {
    return [this](const core::IdentifyOverlay::Entry& e) {
      return std::make_unique<Card>(*this, e.number);
    };
  }
};

std::vector<core::IdentifyOverlay::Entry> entries(std::initializer_list<int> numbers) {
  std::vector<core::IdentifyOverlay::Entry> out;
  for (int n : numbers) out.push_back({n, {}, {}});
  return out;
}

}  // namespace

TEST(IdentifyOverlay, CardsCloseAfterTheDurationAndAgainRestartsIt) {
  async::ManualClock clock;
  async::ScopedClock scoped(clock);
  CardLog log;
  core::IdentifyOverlay overlay(log.maker());
  overlay.show(entries({1, 2, 3}), 5s);
  EXPECT_EQ(log.open, (std::vector<int>{1, 2, 3}));
  clock.advance(4s);
  overlay.show(entries({2}), 5s);  // again within 5 s: one set, timer restarted
  // The old cards must close before the new one opens: erase removes equal numbers together, so
  // closing the old 2 later would also wipe the new 2.
  EXPECT_EQ(log.open, (std::vector<int>{2}));
  clock.advance(4s);
  // Now at 8 s. The first timer would have fired at 5 s; the restarted one is due at 9 s.
  EXPECT_EQ(overlay.shownCount(), 1u);
  clock.advance(1s);
  EXPECT_TRUE(log.open.empty());
  EXPECT_EQ(clock.pendingTimers(), 0u);

  overlay.show(entries({1}), 5s);
  overlay.dismiss();
  EXPECT_TRUE(log.open.empty());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(IdentifyOverlay, ModeLineRoundsTheRefreshRate) {
  struct Case {
    int w, h;
    double hz;
    const char* text;
  } cases[] = {{3840, 2160, 60, "3840 × 2160 · 60 Hz"},
               {1920, 1080, 59.94, "1920 × 1080 · 60 Hz"},
               {1920, 1080, 29.97, "1920 × 1080 · 30 Hz"},
               {1920, 1080, 23.5, "1920 × 1080 · 24 Hz"},
               {1080, 1920, 0, "1080 × 1920 · 0 Hz"}};
  for (const auto& c : cases) {
    core::DisplayInfo d;
    d.pixelWidth = c.w;
    d.pixelHeight = c.h;
    d.refreshHz = c.hz;
    EXPECT_EQ(core::identifyModeText(d), c.text);
  }
}
