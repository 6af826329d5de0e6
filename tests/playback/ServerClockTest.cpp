/*
 * Checks how the offset to the server's time is estimated from timed samples. Of the last eight
 * samples the one with the shortest round trip sets the target, and three samples lock the clock.
 * Once eight are in, small changes are followed slowly. The fixture feeds samples by hand; the
 * last test fetches them over HTTP.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include "async/Clock.h"
#include "platform/http/Session.h"
#include "playback/ServerClock.h"
#include "server/APIClient.h"
#include "support/FakeServer.h"

namespace {

using playback::ServerClock;

struct ClockFixture : testing::Test {
  async::ManualClock manual;
  async::ScopedClock scoped{manual};
  platform::http::Session session{"test"};
  ServerClock clock{"https://server.test/", session};

  // A sample whose round trip is `rtt` and whose offset is `off`.
  void add(double off, double rtt) {
    // The server's time is taken to fall halfway through the round trip. For add(1000, 80) it is
    // 101040 against a midpoint of 100040, which gives 1000.
    clock.addSample(100000 + off + rtt / 2, 100000, 100000 + rtt);
  }
};

TEST_F(ClockFixture, SmallestRoundTripWinsAndThreeSamplesLock) {
  add(1000, 80);
  EXPECT_FALSE(clock.locked());
  add(1020, 40);
  add(990, 60);
  EXPECT_DOUBLE_EQ(clock.offset(), 1020);
  EXPECT_TRUE(clock.locked());
}

TEST_F(ClockFixture, AfterEightSamplesTheOffsetSlewsByAtMostFiveMilliseconds) {
  for (int i = 0; i < 8; ++i) add(1000, 50);
  EXPECT_DOUBLE_EQ(clock.offset(), 1000);
  add(1003, 10);
  EXPECT_DOUBLE_EQ(clock.offset(), 1003);
  // The target is 40 ms away, so the offset moves by 5, from 1003 to 1008. The next one is 1592 ms
  // away and is taken over at once.
  add(1043, 5);
  EXPECT_DOUBLE_EQ(clock.offset(), 1008);
  add(2600, 1);
  EXPECT_DOUBLE_EQ(clock.offset(), 2600);
}

TEST_F(ClockFixture, AVeryGoodSampleLeavesTheWindowAfterEightMore) {
  add(500, 1);
  for (int i = 0; i < 7; ++i) add(1000, 50);
  EXPECT_DOUBLE_EQ(clock.offset(), 500);
  EXPECT_EQ(clock.samples().size(), 8u);
  add(1000, 50);  // ninth: the window keeps the last eight, the 1 ms sample is gone
  EXPECT_EQ(clock.samples().size(), 8u);
  EXPECT_DOUBLE_EQ(clock.samples().front().off, 1000);
  // The target is now 1000, but the offset moves only 5 ms from 500.
  EXPECT_DOUBLE_EQ(clock.offset(), 505);
}

TEST(ServerClockServer, OffsetFromTheServersTime) {
  async::ManualClock manual;
  async::ScopedClock scoped(manual);
  testsupport::FakeServer fake;
  fake.account().clockOffsetMs = 5000;
  platform::http::Session session(server::APIClient::userAgent());
  ServerClock clock(fake.base(), session);
  manual.setWall(std::chrono::system_clock::now());
  for (int i = 0; i < 3; ++i) {
    const auto before = fake.requests().size();
    clock.sample();
    // Uses the real steady clock, since the manual one does not move by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (clock.samples().size() < std::size_t(i + 1) &&
           std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE) || (g_usleep(500), true);
    }
    ASSERT_EQ(fake.requests().size(), before + 1);
    EXPECT_EQ(fake.requests().back().path, "/api/time");
    EXPECT_TRUE(fake.requests().back().queryItem("_"));
  }
  EXPECT_TRUE(clock.locked());
  EXPECT_NEAR(clock.offset(), 5000, 500);
}

}  // namespace
