/*
 * Checks how a JSON playlist becomes a playback plan, using plain values and no real media.
 * Parsing tests go through parse(); plan tests build their entries with entry(), so they do not
 * depend on the parser. A plan has a prefix, played once, and a cycle that repeats. Its segments
 * read: file, start and end within the file, index of the page, and start on the plan's timeline.
 */
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "playback/Plan.h"

namespace {

using playback::Json;
using playback::PlanEntry;
using playback::PlanSeg;
using playback::PlaybackPlan;
using playback::SeamClip;
using playback::VideoLoopSpec;
using playback::WallViewport;
using testing::ElementsAre;

// `local` turns a key of the local store into a playable address, or nothing if the video is not
// there. Tests without local videos leave it null.
PlanEntry::Parsed parse(const Json& pages, PlanEntry::LocalAddress local = nullptr) {
  return PlanEntry::parseList(&pages, local);
}

TEST(PlanEntryParse, WaitingPagesAreNamedByNameThenIdThenQuestionMark) {
  auto parsed = parse(Json::parse(R"([
    {"id": "p1", "name": "Begrüßung"},
    {"id": "p2", "name": ""},
    {"name": 5},
    17,
    {"id": "p3", "prerender": {"url": 4}}
  ])"));
  EXPECT_TRUE(parsed.entries.empty());
  // An empty name falls back to the id, and a url that is not text leaves its page waiting. The
  // page named 5 and the bare 17 yield a single "?" between them.
  EXPECT_THAT(parsed.waiting, ElementsAre("Begrüßung", "p2", "?", "p3"));
}

TEST(PlanEntryParse, PageTimeDefaultsAndMinimum) {
  struct Row {
    Json duration;
    double seconds;
  };
  // Missing, zero, negative or textual durations give 15 s. Positive ones are raised to at least 3
  // s, so 2 becomes 3; `true` also gives 3, not the default.
  const std::vector<Row> rows = {{nullptr, 15}, {0, 15},    {-4, 15},  {"10", 15},
                                 {2, 3},        {7.5, 7.5}, {true, 3}, {40, 40}};
  for (const Row& row : rows) {
    Json page = {{"prerender", {{"url", "https://x/a.mp4"}}}};
    // A null row leaves the key out altogether, which tests the missing duration.
    if (!row.duration.is_null()) page["duration_sec"] = row.duration;
    auto parsed = parse(Json::array({page}));
    ASSERT_EQ(parsed.entries.size(), 1u) << row.duration;
    EXPECT_DOUBLE_EQ(parsed.entries[0].seconds, row.seconds) << row.duration;
  }
}

TEST(PlanEntryParse, LocalVideoWinsWhenPresentAndClipsComeFromTheServerObject) {
  // The server's and the local video differ in address, length and loop range, so each value
  // checked below shows which of the two it came from.
  Json page = Json::parse(R"({
    "id": "p1", "name": "A", "duration_sec": 10, "schedule": {"to": "17:00", "from": "08:00"},
    "prerender": {"url": "https://cdn/x/a.mp4#loop=1.0000,4.0000", "seconds": 9,
                  "clip": {"url": "/c/ab.mp4", "to": "p2", "seconds": 1.5},
                  "clips": [{"url": "/c/ac.mp4", "to": "p3", "seconds": 1}, {"url": "", "to": "x",
                             "seconds": 1}, 5]},
    "prerender_local": {"key": "0123456789abcdef-00000001", "seconds": 12}
  })");
  auto present = [](const std::string& key) -> std::optional<std::string> {
    return "quorvel-video://v/" + key + ".mp4#loop=0.5000,2.0000";
  };
  auto local = parse(Json::array({page}), present).entries.at(0);
  EXPECT_EQ(local.url, "quorvel-video://v/0123456789abcdef-00000001.mp4#loop=0.5000,2.0000");
  EXPECT_EQ(local.file, "0123456789abcdef-00000001.mp4");
  EXPECT_EQ(local.localKey, "0123456789abcdef-00000001");
  EXPECT_DOUBLE_EQ(local.vseconds, 12);
  EXPECT_EQ(local.loop, (VideoLoopSpec{0.5, 2}));
  // The keys come out sorted although the page lists "to" first, so equal schedules give equal
  // text.
  EXPECT_EQ(local.schedule, R"({"from":"08:00","to":"17:00"})");
  ASSERT_TRUE(local.clip);
  EXPECT_EQ(local.clip->file, playback::videoFileName("/c/ab.mp4"));
  // Of the three listed clips, the one with an empty url and the bare 5 are dropped without
  // spoiling the good one.
  ASSERT_EQ(local.clips.size(), 1u);
  EXPECT_EQ(local.clips[0].to, "p3");

  // When the store lacks the video, address, length and loop all fall back to the server's, and no
  // local key is kept.
  auto missing = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  auto remote = parse(Json::array({page}), missing).entries.at(0);
  EXPECT_EQ(remote.url, "https://cdn/x/a.mp4#loop=1.0000,4.0000");
  EXPECT_FALSE(remote.localKey);
  EXPECT_DOUBLE_EQ(remote.vseconds, 9);
  EXPECT_EQ(remote.loop, (VideoLoopSpec{1, 4}));
}

TEST(VideoFileName, Table) {
  // The last path piece, made safe, with a digest of the address before its extension.
  struct Row {
    std::string address, stem, extension;
  };
  // Query and fragment are cut off, and unsafe characters become "_". The escape %2F is not
  // decoded, so it cannot bring in a slash. A leading dot is replaced before the split at the last
  // dot: ".." becomes "_.", hence stem "_" and extension ".".
  const std::vector<Row> rows = {
      {"https://h/a/b/Seite%201.mp4?x=1#loop=1,2", "Seite_201", ".mp4"},
      {"https://h/a/b/", "b", ""},
      {"", "video", ".mp4"},
      // Never the folder itself, its parent or a hidden file.
      {"https://h/a/..", "_", "."},
      {"https://h/a/.", "_", ""},
      {"https://h/a/.hidden.mp4", "_hidden", ".mp4"},
      {"https://h/a/..%2F..%2Fetc", "_._2F.", "._2Fetc"},
  };
  for (const Row& row : rows) {
    const std::string name = playback::videoFileName(row.address);
    // The 13 extra characters are a dash and 12 hex digits. The digest's form is checked, not its
    // value.
    ASSERT_EQ(name.size(), row.stem.size() + 13 + row.extension.size()) << name;
    const std::string digest = name.substr(row.stem.size() + 1, 12);
    EXPECT_EQ(name, row.stem + "-" + digest + row.extension);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  }
  // A video of the local store keeps the name the store holds it under.
  EXPECT_EQ(playback::videoFileName("quorvel-video://v/0123456789abcdef-00000001.mp4#loop=1,2"),
            "0123456789abcdef-00000001.mp4");
  // Addresses that end alike get files of their own; the loop range names no other file.
  const std::string a = playback::videoFileName("https://cdn/eins/video.mp4");
  EXPECT_NE(a, playback::videoFileName("https://cdn/zwei/video.mp4"));
  EXPECT_NE(a, playback::videoFileName("https://cdn/eins/video.mp4?v=2"));
  EXPECT_EQ(a, playback::videoFileName("https://cdn/eins/video.mp4#loop=1,4"));
  // The former plain name, under which earlier downloads may still lie.
  EXPECT_EQ(playback::plainVideoFileName("https://h/a/b/Seite%201.mp4?x=1#loop=1,2"),
            "Seite_201.mp4");
  EXPECT_EQ(playback::plainVideoFileName("https://h/a/.hidden.mp4"), "_hidden.mp4");
  // Never so long that the partial files of its download could not be named; the extension
  // stays.
  std::string longName = playback::videoFileName("https://h/" + std::string(400, 'a') + ".mp4");
  // The stem gives way: 400 letters are shortened until the name has exactly the greatest length
  // allowed.
  EXPECT_EQ(longName.size(), playback::kMaxVideoFileName);
  EXPECT_TRUE(longName.ends_with(".mp4"));
}

TEST(VideoLoopSpecParse, Table) {
  struct Row {
    std::string address;
    std::optional<VideoLoopSpec> loop;
  };
  // The second number is a length, not an end: 1.5,4 means 1.5 to 5.5. A length of 0.4 is refused
  // and 0.5 accepted, and trailing text after the number voids the range.
  const std::vector<Row> rows = {
      {"a.mp4#loop=1.5,4", VideoLoopSpec{1.5, 4}}, {"a.mp4#loop=1.5,0.4", std::nullopt},
      {"a.mp4#loop=-1,4", std::nullopt},           {"a.mp4#loop=1.5,4x", std::nullopt},
      {"a.mp4#loop=0,0.5", VideoLoopSpec{0, 0.5}}, {"a.mp4", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(VideoLoopSpec::parse(row.address), row.loop) << row.address;
  EXPECT_EQ(VideoLoopSpec::parse(std::nullopt), std::nullopt);
}

TEST(SeamClipParse, LengthMustBeAboveZeroAndAtMostThree) {
  auto clip = [](Json seconds) {
    Json c = {{"url", "/c.mp4"}, {"to", "p2"}, {"seconds", seconds}};
    return SeamClip::parse(&c);
  };
  EXPECT_TRUE(clip(3));
  EXPECT_FALSE(clip(3.01));
  EXPECT_FALSE(clip(0));
  // A clip leads into one particular page, so without a target it could not be matched to the page
  // that follows.
  Json noTarget = {{"url", "/c.mp4"}, {"seconds", 1}};
  EXPECT_FALSE(SeamClip::parse(&noTarget));
}

TEST(WallViewportParse, Table) {
  Json full = {{"x", 960},         {"y", 0},           {"w", 960},   {"h", 540},
               {"canvas_w", 1920}, {"canvas_h", 1080}, {"index", 1}, {"count", 2}};
  auto v = WallViewport::parse(&full);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (WallViewport{960, 0, 960, 540, 1920, 1080, 1, 2}));
  // Each refused case copies the valid viewport and changes one field, so the refusal can come
  // from that field alone. A count of 1 describes no wall.
  Json single = full;
  single["count"] = 1;
  EXPECT_FALSE(WallViewport::parse(&single));
  Json flat = full;
  flat["canvas_h"] = 0;
  EXPECT_FALSE(WallViewport::parse(&flat));
  // Missing x, y and index count as 0, and a fractional count is cut down: 2.7 gives 2.
  Json bare = {{"w", 10}, {"h", 10}, {"canvas_w", 20}, {"canvas_h", 20}, {"count", 2.7}};
  EXPECT_EQ(WallViewport::parse(&bare), (WallViewport{0, 0, 10, 10, 20, 20, 0, 2}));
  EXPECT_FALSE(WallViewport::parse(nullptr));
}

// File and address follow from the id, so entry "A" appears in plans as "A.mp4". A `vseconds` of 0
// stands for an unknown video length.
PlanEntry entry(std::string id, double seconds, double vseconds,
                std::optional<VideoLoopSpec> loop = std::nullopt) {
  PlanEntry e;
  e.id = id;
  e.file = id + ".mp4";
  e.url = "https://h/" + e.file;
  e.seconds = seconds;
  e.vseconds = vseconds;
  e.loop = loop;
  return e;
}

// Answers the plan's question whether a file is available, here with yes for whatever is asked.
bool always(const std::string&) { return true; }

TEST(PlaybackPlanMake, SingleEntry) {
  struct Row {
    PlanEntry e;
    std::vector<PlanSeg> prefix, cycle;
  };
  // A lone page runs for its video's length, 12 s rather than 20, or for the page time if that
  // length is unknown. With a loop range, the part before it plays once as prefix. A lead-in of
  // 0.03 s is too short for a segment and is left out, but the cycle still starts at 0.03.
  const std::vector<Row> rows = {
      {entry("A", 20, 12), {}, {{"A.mp4", 0, 12, 0, 0}}},
      {entry("A", 20, 0), {}, {{"A.mp4", 0, 20, 0, 0}}},
      {entry("A", 20, 0, VideoLoopSpec{1.5, 4}),
       {{"A.mp4", 0, 1.5, 0, 0}},
       {{"A.mp4", 1.5, 5.5, 0, 1.5}}},
      {entry("A", 20, 0, VideoLoopSpec{0.03, 4}), {}, {{"A.mp4", 0.03, 4.03, 0, 0.03}}},
  };
  for (const Row& row : rows) {
    auto plan = PlaybackPlan::make({row.e}, false, always);
    EXPECT_EQ(plan.prefix, row.prefix);
    EXPECT_EQ(plan.cycle, row.cycle);
  }
  EXPECT_EQ(PlaybackPlan::make({}, false, always), PlaybackPlan{});
}

TEST(PlaybackPlanMake, SeveralEntries) {
  PlanEntry a = entry("A", 10, 10), b = entry("B", 8, 8);
  PlanEntry shortA = entry("A", 10, 4);
  PlanEntry loopB = entry("B", 8, 0, VideoLoopSpec{2, 3});
  PlanEntry clipA = a;
  clipA.clip = SeamClip{"B", "https://h/ab.mp4", "ab.mp4", 1.5};
  // Reports just the clip's file as absent, so the plan has to do without the clip.
  auto missing = [](const std::string& f) { return f != "ab.mp4"; };
  const std::vector<PlanSeg> plain = {{"A.mp4", 0, 10, 0, 0}, {"B.mp4", 0, 8, 1, 10}};

  EXPECT_EQ(PlaybackPlan::make({a, b}, false, always).cycle, plain);
  // A 4 s video fills its 10 s page in passes of 4, 4 and 2 s, the last one cut short so that B
  // still starts at 10.
  EXPECT_THAT(PlaybackPlan::make({shortA, b}, false, always).cycle,
              ElementsAre(PlanSeg{"A.mp4", 0, 4, 0, 0}, PlanSeg{"A.mp4", 0, 4, 0, 4},
                          PlanSeg{"A.mp4", 0, 2, 0, 8}, PlanSeg{"B.mp4", 0, 8, 1, 10}));
  auto withClip = PlaybackPlan::make({clipA, b}, false, always);
  // The clip plays after A and replaces the first 1.5 s of B, which therefore enters at 1.5 in its
  // file and 11.5 on the timeline. The total stays 10 + 8 = 18 s.
  EXPECT_THAT(withClip.cycle,
              ElementsAre(PlanSeg{"A.mp4", 0, 10, 0, 0}, PlanSeg{"ab.mp4", 0, 1.5, 0, 10},
                          PlanSeg{"B.mp4", 1.5, 8, 1, 11.5}));
  EXPECT_DOUBLE_EQ(playback::segmentsLength(withClip.cycle), 18);
  // Passing true as the second argument leaves clips out even when their file is there.
  EXPECT_EQ(PlaybackPlan::make({clipA, b}, true, always).cycle, plain);
  EXPECT_EQ(PlaybackPlan::make({clipA, b}, false, missing).cycle, plain);
  // The first pass of B runs from 0 to the loop's end at 2 + 3 = 5; the remaining 3 s of its page
  // repeat the range from 2 to 5.
  EXPECT_THAT(PlaybackPlan::make({a, loopB}, false, always).cycle,
              ElementsAre(PlanSeg{"A.mp4", 0, 10, 0, 0}, PlanSeg{"B.mp4", 0, 5, 1, 10},
                          PlanSeg{"B.mp4", 2, 5, 1, 15}));
  // A clip as long as the page it leads into is not used.
  PlanEntry b3 = entry("B", 3, 3);
  PlanEntry clipA3 = a;
  clipA3.clip = SeamClip{"B", "https://h/ab.mp4", "ab.mp4", 3};
  EXPECT_FALSE(PlaybackPlan::transitionClip(clipA3, b3, always));
  // A video far too short for its page stops after 500 passes.
  PlanEntry tiny = entry("T", 100, 0.01);
  auto bounded = PlaybackPlan::make({tiny, b}, false, always);
  EXPECT_EQ(bounded.cycle.size(), 1u);
  EXPECT_EQ(bounded.cycle[0].file, "B.mp4");
  // None of T's pieces is in the plan, yet B starts at 100: the page keeps its time.
  EXPECT_DOUBLE_EQ(bounded.cycle[0].at, 100);
  // A list whose plan would pass the segment bound makes no plan at all, rather than a huge
  // one; `fits` tells so without building it.
  std::vector<PlanEntry> huge;
  // Each page would need a million passes and is held to 500. So 41 pages come to 20,500 segments,
  // which is too many, while 39 come to 19,500, which still fits.
  for (int i = 0; i < 41; ++i) huge.push_back(entry("L" + std::to_string(i), 1e6, 1));
  EXPECT_FALSE(PlaybackPlan::fits(huge, false, always));
  EXPECT_EQ(PlaybackPlan::make(huge, false, always), PlaybackPlan{});
  huge.resize(39);
  EXPECT_TRUE(PlaybackPlan::fits(huge, false, always));
  EXPECT_EQ(PlaybackPlan::make(huge, false, always).cycle.size(), 39u * 500);
}

TEST(PlaybackPlanPosition, Table) {
  PlaybackPlan plan{{{"A.mp4", 0, 1.5, 0, 0}}, {{"A.mp4", 1.5, 5.5, 0, 1.5}}};
  using P = PlaybackPlan::Position;
  struct Row {
    double t;
    P expected;
  };
  // The prefix lasts 1.5 s and the cycle 4 s. Times below zero count as 0, and exactly 1.5 already
  // belongs to the cycle. Later times wrap: 25 − 1.5 = 23.5, less five cycles, leaves 3.5.
  const std::vector<Row> rows = {
      {-1, {true, 0}}, {1, {true, 1}}, {1.5, {false, 0}}, {7.5, {false, 2}}, {25, {false, 3.5}}};
  for (const Row& row : rows) {
    auto p = PlaybackPlan::position(plan, row.t);
    EXPECT_EQ(p.inPrefix, row.expected.inPrefix) << row.t;
    EXPECT_NEAR(p.time, row.expected.time, 1e-9) << row.t;
  }
  PlaybackPlan noCycle{{{"A.mp4", 0, 1.5, 0, 0}}, {}};
  // With an empty cycle there is no length to wrap by, so a time past the prefix gives 0.
  EXPECT_EQ(PlaybackPlan::position(noCycle, 9), (P{false, 0}));
  // A negative time counts as in the prefix even when the plan has none.
  EXPECT_EQ(PlaybackPlan::position(PlaybackPlan{}, -2), (P{true, 0}));
}

}  // namespace
