/*
 * Checks that each set reaches a subscriber while its subscription object lives, and that a weak
 * closure no longer touches an owner that is gone.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/Published.h"

TEST(Published, EverySetIsAnnouncedUntilTheSubscriptionEnds) {
  async::Published<std::string> phase("aus");
  std::vector<std::string> seen;
  {
    auto sub = phase.subscribe([&](const std::string& v) { seen.push_back(v); });
    phase.set("bereit");
    // An equal value is announced again.
    phase.set("bereit");
  }
  phase.set("rechnet");
  EXPECT_EQ(seen, std::vector<std::string>({"bereit", "bereit"}));
  EXPECT_EQ(phase.get(), "rechnet");
}

TEST(WeakClosure, DoesNothingOnceTheOwnerIsGone) {
  struct Owner {
    int calls = 0;
  };
  auto owner = std::make_shared<Owner>();
  auto count = async::weakly(owner, [](Owner& o, int add) {
    o.calls += add;
    return o.calls;
  });
  EXPECT_EQ(count(2), 2);
  owner.reset();
  // The body is skipped and the int result is 0.
  EXPECT_EQ(count(2), 0);
}
