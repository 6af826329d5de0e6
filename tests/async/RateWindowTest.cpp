#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/Clock.h"
#include "async/RateWindow.h"

using namespace std::chrono_literals;

namespace {

// Three events a second. Each row: when (since the start), how many events, and what the
// last of them met: passed, the count dropped in its window, and whether a burst began.
TEST(RateWindow, PassesTheFirstOfEachWindowAndTellsABurstOnce) {
  async::ManualClock clock;
  async::ScopedClock scoped{clock};
  async::RateWindow gate(3, 1s);
  struct Row {
    std::chrono::milliseconds at;
    int events;
    bool lastPassed;
    std::size_t dropped;
    bool burstBegan;
  };
  const std::vector<Row> rows = {
      {0ms, 3, true, 0, false},      // the first three pass
      {0ms, 1, false, 1, true},      // the fourth is dropped: a burst begins
      {500ms, 2, false, 3, false},   // the same window: dropped, the same burst
      {1000ms, 4, false, 1, false},  // the next window right after drops again: no new warning
      {3000ms, 3, true, 0, false},   // a quiet window between: all pass ...
      {3100ms, 1, false, 1, true},   // ... and the next drop is a new burst
  };
  std::chrono::milliseconds now{0};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.at.count()) + " ms");
    clock.advance(row.at - now);
    now = row.at;
    bool passed = false;
    for (int i = 0; i < row.events; ++i) passed = gate.admit();
    EXPECT_EQ(passed, row.lastPassed);
    EXPECT_EQ(gate.dropped(), row.dropped);
    EXPECT_EQ(gate.burstBegan(), row.burstBegan);
  }
}

}  // namespace
