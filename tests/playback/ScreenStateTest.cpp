/*
 * Checks how a screen's pages, its part of a display wall and the sync anchor are read from a
 * reply and from the stored file. Each table row goes both ways: parsed as a reply, written out
 * under a screen code and read back. Single fields of the wrong type are dropped, while a reply
 * with too many pages is refused as a whole.
 */
#include <string>

#include <gtest/gtest.h>

#include "playback/ScreenState.h"

namespace {

using playback::Json;
using playback::ScreenReply;
using playback::ScreenState;

// The right half of the canvas: x 80 plus w 80 reaches canvas_w, 160.
const Json kViewport = {{"x", 80},         {"y", 0},         {"w", 80},    {"h", 96},
                        {"canvas_w", 160}, {"canvas_h", 96}, {"index", 1}, {"count", 2}};

TEST(ScreenState, ReadFromAReplyOrTheStoredFile) {
  struct Row {
    const char* what;
    Json object;
    std::string rev;
    std::size_t pages;
    bool viewport;
    double anchor;
  };
  const Json page = {{"id", "p-1"}};
  // A numeric rev becomes empty, and pages that are not a list give none. The anchor is kept only
  // beside a usable viewport, whereas a viewport stays without an anchor.
  const Row rows[] = {
      {"a plain list", {{"rev", "7"}, {"pages", {page, page}}}, "7", 2, false, 0},
      {"a wall display",
       {{"rev", "8"}, {"pages", {page}}, {"viewport", kViewport}, {"sync", {{"anchor_ms", 5e12}}}},
       "8",
       1,
       true,
       5e12},
      {"wrong types are left out",
       {{"rev", 8}, {"pages", {{"id", "p"}}}, {"viewport", "links"}, {"sync", 3}},
       "",
       0,
       false,
       0},
      {"an anchor without a viewport does not count",
       {{"pages", Json::array()}, {"sync", {{"anchor_ms", 5e12}}}},
       "",
       0,
       false,
       0},
      {"a viewport without an anchor is no wall",
       {{"viewport", kViewport}, {"sync", {{"anchor_ms", 0}}}},
       "",
       0,
       true,
       0},
      {"a broken viewport is dropped",
       {{"viewport", {{"w", 80}, {"count", 2}}}, {"sync", {{"anchor_ms", 5e12}}}},
       "",
       0,
       false,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Json reply = row.object;
    // Added here because a reply's state is read only when its status is "ok".
    reply["status"] = "ok";
    const ScreenReply read = ScreenReply::parse(reply);
    ASSERT_TRUE(read.refusal.empty());
    EXPECT_EQ(read.state.rev, row.rev);
    EXPECT_EQ(read.state.pages.size(), row.pages);
    EXPECT_EQ(read.state.viewport.has_value(), row.viewport);
    EXPECT_EQ(read.state.syncAnchorMs, row.anchor);
    EXPECT_EQ(read.state.wall(), row.viewport && row.anchor > 0);

    // What is stored reads back as the same state, for its own screen only.
    const std::string stored = read.state.stored("ABC123").dump();
    EXPECT_EQ(ScreenState::fromStored(stored, "ABC123"), read.state);
    EXPECT_EQ(ScreenState::fromStored(stored, "XYZ999"), ScreenState{});
  }
}

TEST(ScreenState, UnreadableOrOversizedInputIsRefusedOrEmpty) {
  for (const char* text : {"", "{", "[]", "null", R"({"rev": "1"})", R"({"code": 5})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ScreenState::fromStored(text, "ABC123"), ScreenState{});
  }
  // A stored list longer than any reply could bring is not played.
  Json many = Json::array();
  // The <= makes the list one page longer than allowed, hence 1001 in the refusal below.
  for (std::size_t i = 0; i <= playback::kMaxPlanPages; ++i) many.push_back({{"id", "p"}});
  Json file = {{"code", "ABC123"}, {"rev", "3"}, {"pages", many}};
  EXPECT_TRUE(ScreenState::fromStored(file.dump(), "ABC123").pages.empty());

  const ScreenReply refused = ScreenReply::parse({{"status", "ok"}, {"pages", many}});
  EXPECT_EQ(refused.refusal, "1001 Seiten, höchstens 1000");

  // Only "ok" carries a list.
  const ScreenReply unchanged = ScreenReply::parse({{"status", "unchanged"}, {"rev", "4"}});
  EXPECT_EQ(unchanged.status, "unchanged");
  // Even the rev "4" is not taken over, so an empty state here does not mean an empty list; the
  // status tells them apart.
  EXPECT_EQ(unchanged.state, ScreenState{});
  EXPECT_EQ(ScreenReply::parse(Json::array()).status, "");
}

}  // namespace
