/*
 * Checks how saved assignments are matched to the displays now present. A table hands
 * matchAssignments a list of assignments and a list of displays and compares the returned map from
 * device id to display key. The rows cover a kept key, an equal serial and the nearest position of
 * the same model, and which of these wins when they compete. A second test takes closestDisplay,
 * the choice by distance, on its own.
 */
#include <gtest/gtest.h>

#include "core/DisplayMatching.h"

using core::Assignment;
using core::DisplayFingerprint;
using core::DisplayInfo;

namespace {

// The vendor is the same for saved and present displays, so a row is decided by key, model,
// serial, position and list order.
DisplayInfo display(std::string key, std::uint32_t model, std::uint32_t serial, int x, int y) {
  DisplayInfo d;
  d.key = std::move(key);
  d.vendorID = 0x10AC;
  d.modelID = model;
  d.serial = serial;
  d.x = x;
  d.y = y;
  return d;
}

Assignment saved(std::string id, std::string key, std::uint32_t model, std::uint32_t serial, int x,
                 int y) {
  Assignment a;
  a.deviceID = std::move(id);
  a.displayKey = std::move(key);
  a.fingerprint =
      DisplayFingerprint{.vendorID = 0x10AC, .modelID = model, .serial = serial, .x = x, .y = y};
  return a;
}

using Result = std::map<std::string, std::string>;

}  // namespace

TEST(DisplayMatching, Table) {
  struct Case {
    const char* what;
    std::vector<Assignment> assignments;
    std::vector<DisplayInfo> displays;
    // Device id to display key. An assignment that finds no display has no entry, so an empty map
    // means nothing matched.
    Result expected;
  };
  // In the row where earlier assignments choose first, "a" at x = 1900 is 20 from M-U2 and 1900
  // from M-U1, so it takes M-U2. "b" sits exactly on M-U2 but comes later and gets M-U1. "c" finds
  // nothing left and is missing from the result.
  const Case cases[] = {
      {"no displays", {saved("a", "K1", 1, 5, 0, 0)}, {}, {}},
      {"no assignments", {}, {display("K1", 1, 5, 0, 0)}, {}},
      {"same key wins over a better fingerprint of another assignment",
       {saved("a", "K1", 1, 0, 5000, 0), saved("b", "K9", 1, 0, 0, 0)},
       {display("K1", 1, 0, 0, 0)},
       {{"a", "K1"}}},
      {"same key twice: the second goes by model to the other display",
       {saved("a", "K1", 1, 0, 0, 0), saved("b", "K1", 1, 0, 0, 0)},
       {display("K1", 1, 0, 0, 0), display("K1#2", 1, 0, 1920, 0)},
       {{"a", "K1"}, {"b", "K1#2"}}},
      {"equal monitors without serial swapped between ports follow the ports",
       {saved("a", "M-U1", 1, 0, 0, 0), saved("b", "M-U2", 1, 0, 1920, 0)},
       {display("M-U2", 1, 0, 0, 0), display("M-U1", 1, 0, 1920, 0)},
       {{"a", "M-U1"}, {"b", "M-U2"}}},
      {"re-plugged with a new unit and serial 0: nearest of the model",
       {saved("a", "M-U1", 1, 0, 1900, 10)},
       {display("M-U4", 1, 0, 0, 0), display("M-U5", 1, 0, 1920, 0), display("X", 2, 0, 1900, 10)},
       {{"a", "M-U5"}}},
      {"moved port with serial: found by serial, not by nearer same model",
       {saved("a", "OLD", 1, 1234, 0, 0)},
       {display("P", 1, 0, 0, 0), display("S", 1, 1234, 3840, 0)},
       {{"a", "S"}}},
      {"a different non-zero serial is never matched",
       {saved("a", "OLD", 1, 1234, 0, 0)},
       {display("S", 1, 5678, 0, 0)},
       {}},
      {"saved with serial, now reporting none: pass 3",
       {saved("a", "OLD", 1, 1234, 0, 0)},
       {display("N", 1, 0, 100, 0)},
       {{"a", "N"}}},
      {"tie at the same distance: the smaller key",
       {saved("a", "OLD", 1, 0, 960, 0)},
       {display("M-U9", 1, 0, 1920, 0), display("M-U10", 1, 0, 0, 0)},
       {{"a", "M-U10"}}},
      {"earlier assignments choose first; a taken display is not offered again",
       {saved("a", "OLD1", 1, 0, 1900, 0), saved("b", "OLD2", 1, 0, 1920, 0),
        saved("c", "OLD3", 1, 0, 0, 0)},
       {display("M-U1", 1, 0, 0, 0), display("M-U2", 1, 0, 1920, 0)},
       {{"a", "M-U2"}, {"b", "M-U1"}}},
      {"pass 2 before pass 3 across assignments",
       {saved("a", "OLD1", 1, 0, 0, 0), saved("b", "OLD2", 1, 77, 3000, 0)},
       {display("S", 1, 77, 0, 0), display("N", 1, 0, 1920, 0)},
       {{"a", "N"}, {"b", "S"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::matchAssignments(c.assignments, c.displays), c.expected) << c.what;
  }
}

TEST(DisplayMatching, ClosestDisplayIgnoresCandidateOrder) {
  DisplayFingerprint f{.x = 100, .y = 100};
  std::vector<DisplayInfo> ds = {display("B", 1, 0, 0, 0), display("A", 1, 0, 200, 200),
                                 display("C", 1, 0, 100, 300)};
  EXPECT_EQ(core::closestDisplay(f, ds)->key, "A");  // A and B at 200, C at 200: "A" sorts first
  // Reversing the list must not change the winner, so the tie is settled by the key and not by
  // which candidate came first.
  std::reverse(ds.begin(), ds.end());
  EXPECT_EQ(core::closestDisplay(f, ds)->key, "A");
  // Distance outranks the key: "Z" is 1 away and "A" is 200 away, counted as |dx| + |dy|.
  EXPECT_EQ(core::closestDisplay(f, {display("Z", 1, 0, 100, 101), display("A", 1, 0, 0, 0)})->key,
            "Z");
  EXPECT_EQ(core::closestDisplay(f, {}), std::nullopt);
}
