// Reading transition plans: one table of job objects, each read or refused as a whole.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pagevideo/render/JobDownload.h"
#include "pagevideo/service/SeamRenderer.h"

namespace pagevideotest {
namespace {

using Json = nlohmann::json;
using pagevideo::SeamRenderer;

// Hands JSON jobs to SeamRenderer::Spec::parse and checks which are accepted, what values the
// accepted ones keep and how large a download they allow. plan builds a readable job; with,
// without and ranges each return an altered copy, so a table row differs from a good plan only
// where its name says. Addresses in a job are resolved against kBase. Nothing is downloaded or
// rendered here.
const std::string kBase = "https://play.quorvel.test/player/";

// A readable plan of `frames` frames: one range of n frames, rep 1, every state absent.
Json plan(int frames = 30) {
  // One entry per frame, because a plan whose number of states differs from its frames is refused.
  Json states = Json::array();
  for (int i = 0; i < frames; ++i) states.push_back(nullptr);
  return Json{{"key", "0123456789abcdef-00000001"},
              {"width", 1920},
              {"height", 1080},
              {"fps", 30},
              {"seam",
               {{"a",
                 {{"url", "https://cdn.quorvel.test/a.mp4"},
                  {"ranges", Json::array({{{"from", 12}, {"n", frames}}})}}},
                {"b", {{"url", "https://cdn.quorvel.test/b.mp4"}}},
                {"frames", frames},
                {"states", states}}}};
}

// Takes the job by value, so the caller's plan stays as it was and can serve the next row.
Json with(Json j, const Json::json_pointer& at, Json value) {
  j[at] = std::move(value);
  return j;
}

// Erases by key in the parent object. That works for object members only; an element of an array
// has to be erased by its index, as done for the states below.
Json without(Json j, const Json::json_pointer& at) {
  j[at.parent_pointer()].erase(at.back());
  return j;
}

// Replaces the whole list. Callers build it with Json::array, because nlohmann reads a braced list
// made up only of pairs that start with a string as an object.
Json ranges(Json j, Json list) { return with(std::move(j), "/seam/a/ranges"_json_pointer, list); }

// The sum of n · rep over the ranges that count must equal frames. A range without a usable from
// or n is dropped, not fatal in itself: in a plan of 6 frames, {n: 6} is harmless beside a good
// range of 6, while {n: 3} beside a good range of 3 leaves the sum at 3 and the plan is refused.
TEST(SeamPlanTest, PlansAreReadWholeOrNotAtAll) {
  struct Row {
    const char* name;
    Json job;
    bool readable;
  };
  const Json six = plan(6);
  // The first range alone would cover all 6 frames, so it is the bare 3 that makes the plan
  // unreadable. Unlike an incomplete range, an entry that is no object is not skipped.
  Json numberAmongRanges = ranges(six, Json::array({{{"from", 0}, {"n", 6}}, 3}));
  Json oneStateShort = six;
  oneStateShort["seam"]["states"].erase(5);
  // The size and rate are moved into seam, where they do not count; they are read from the top of
  // the job.
  Json sizesInsideSeam = without(
      without(without(six, "/width"_json_pointer), "/height"_json_pointer), "/fps"_json_pointer);
  sizesInsideSeam["seam"]["width"] = 1920;
  sizesInsideSeam["seam"]["height"] = 1080;
  sizesInsideSeam["seam"]["fps"] = 30;
  // The overflow rows are built so that a wrapped 64-bit sum would look right. 4611686018427387904
  // is 2^62, times 4 is 2^64 and wraps to 0, and the second range adds the 6 that frames asks for.
  // Likewise 2 · (2^63 - 1) + 8 is 2^64 + 6, which wraps to 6. Both plans must be refused all the
  // same.
  const Row rows[] = {
      {"600 Bilder", plan(600), true},
      {"601 Bilder", with(plan(600), "/seam/frames"_json_pointer, 601), false},
      {"0 Bilder", with(plan(1), "/seam/frames"_json_pointer, 0), false},
      {"1 Bild", plan(1), true},
      {"30.9 Bilder heißt 30", with(plan(30), "/seam/frames"_json_pointer, 30.9), true},
      {"Bilder als Text", with(plan(30), "/seam/frames"_json_pointer, "30"), false},
      {"alle Bereiche ungültig", ranges(six, Json::array({{{"from", 0}, {"n", 0}}})), false},
      {"rep 0 heißt 1", ranges(six, Json::array({{{"from", 0}, {"n", 6}, {"rep", 0}}})), true},
      {"rep -3 heißt 1", ranges(six, Json::array({{{"from", 0}, {"n", 6}, {"rep", -3}}})), true},
      {"rep als Text heißt 1", ranges(six, Json::array({{{"from", 0}, {"n", 6}, {"rep", "2"}}})),
       true},
      {"rep 3 × n 2", ranges(six, Json::array({{{"from", 0}, {"n", 2}, {"rep", 3}}})), true},
      {"Bereich ohne from fällt weg",
       ranges(six, Json::array({{{"n", 6}}, {{"from", 4}, {"n", 6}}})), true},
      {"ohne from fehlt ein Bild", ranges(six, Json::array({{{"n", 3}}, {{"from", 4}, {"n", 3}}})),
       false},
      {"Zahl zwischen den Bereichen", numberAmongRanges, false},
      {"keine Bereiche", without(six, "/seam/a/ranges"_json_pointer), false},
      {"ein Zustand zu wenig", oneStateShort, false},
      {"null-Zustand", with(six, "/seam/states/0"_json_pointer, nullptr), true},
      {"Zustand als Zahl", with(six, "/seam/states/0"_json_pointer, 7), true},
      {"Größen in seam", sizesInsideSeam, false},
      {"true als Zahl", with(plan(1), "/seam/frames"_json_pointer, true), true},
      {"Schlüssel fehlt", without(six, "/key"_json_pointer), false},
      {"Adresse als Zahl", with(six, "/seam/b/url"_json_pointer, 5), false},
      {"Dateiadresse", with(six, "/seam/a/url"_json_pointer, "file:///etc/passwd"), false},
      {"fps 0", with(six, "/fps"_json_pointer, 0), false},
      {"ungerade Breite", with(six, "/width"_json_pointer, 1921), false},
      {"n × rep läuft über",
       ranges(six, Json::array({{{"from", 0}, {"n", 4611686018427387904LL}, {"rep", 4}},
                                {{"from", 0}, {"n", 6}}})),
       false},
      // A frame of A that no page video holds: the range is dropped, the sum fails.
      {"from am Ende des längsten Seitenvideos",
       ranges(six, Json::array({{{"from", SeamRenderer::kMaxSourceFrames}, {"n", 6}}})), true},
      {"from hinter jedem Seitenvideo",
       ranges(six, Json::array({{{"from", SeamRenderer::kMaxSourceFrames + 1}, {"n", 6}}})), false},
      {"from weit vor dem Anfang",
       ranges(six, Json::array({{{"from", -SeamRenderer::kMaxSourceFrames - 1}, {"n", 6}}})),
       false},
      {"Summe läuft über",
       ranges(six, Json::array({{{"from", 0}, {"n", 9223372036854775807LL}},
                                {{"from", 0}, {"n", 9223372036854775807LL}},
                                {{"from", 0}, {"n", 8}}})),
       false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SeamRenderer::Spec::parse(row.job, kBase).has_value(), row.readable) << row.name;
  }
}

TEST(SeamPlanTest, ReadPlansKeepTheirValues) {
  // Fractions are cut towards zero, so -2.7 becomes -2 and not -3, and 2.9 becomes 2. With true as
  // 1 the ranges give 2 · 2 + 1 · 2 = 6 frames, just what the plan needs to be readable.
  Json j = ranges(plan(6), Json::array({{{"from", -2.7}, {"n", 2}, {"rep", 2.9}},
                                        {{"from", 5}, {"n", true}, {"rep", 2}}}));
  // A relative address: from /player/ in kBase the two dots lead up to the root, then into
  // /videos/.
  j["seam"]["a"]["url"] = "../videos/a.mp4";
  j["fps"] = 29.97;
  // The expected state below sets only bX and clipL, so aOp true must come out equal to the
  // default, and the sides that clip does not name keep theirs.
  j["seam"]["states"][1] = Json{{"aOp", true}, {"bX", 0.25}, {"clip", {{"l", 0.25}}}};
  // A clip that is no object and a number given as text leave the defaults, whereas circle 0 is a
  // real value and must not pass for an absent one.
  j["seam"]["states"][2] = Json{{"clip", 3}, {"circle", 0}, {"bOp", "1"}};
  auto spec = SeamRenderer::Spec::parse(j, kBase);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->a, "https://play.quorvel.test/videos/a.mp4");
  EXPECT_EQ(spec->fps, 29);
  EXPECT_EQ(spec->ranges, (std::vector<SeamRenderer::Range>{{-2, 2, 2}, {5, 1, 2}}));
  // Asserted rather than expected, since the lines below index into the states.
  ASSERT_EQ(spec->states.size(), 6u);
  EXPECT_FALSE(spec->states[0]);
  SeamRenderer::State clipped;
  clipped.bX = 0.25;
  clipped.clipL = 0.25;
  EXPECT_EQ(spec->states[1], clipped);
  SeamRenderer::State circled;
  circled.circle = 0;
  EXPECT_EQ(spec->states[2], circled);
  // true and false are the numbers 1 and 0, also for the size of the job.
  auto one = SeamRenderer::Spec::parse(with(plan(6), "/fps"_json_pointer, true), kBase);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->fps, 1);
}

// A download is sized by what the plan reads of its video at the bit rate of the plan's size,
// between the floor and the ceiling, whatever frame the plan names.
TEST(SeamPlanTest, DownloadsAreSizedByWhatThePlanReads) {
  // The limit for A follows from the last frame read: from 3000 with n 30 ends at 3030, which is
  // 101 s or 606000000 bytes. With rep 2 only frame 3000 itself is read, so 3001 frames give
  // 600200000. The first row ends at frame 42, or 8.4 MB, and is lifted to the floor.
  struct Row {
    Json ranges;
    std::uint64_t a;
  };
  // 1920 × 1080 at 30 fps: H.264 at 12 Mbit/s is the larger rate, four times that is 6 MB/s.
  const Row rows[] = {
      {Json::array({{{"from", 12}, {"n", 30}}}), SeamRenderer::kMinDownload},
      {Json::array({{{"from", 3000}, {"n", 30}}}), 606000000},              // 101 s
      {Json::array({{{"from", 3000}, {"n", 15}, {"rep", 2}}}), 600200000},  // one frame read
      {Json::array({{{"from", 36000}, {"n", 30}}}), pagevideo::kDownloadCeiling},
      {Json::array({{{"from", SeamRenderer::kMaxSourceFrames - 30}, {"n", 30}}}),
       pagevideo::kDownloadCeiling},
  };
  for (const auto& row : rows) {
    // Each list of ranges adds up to 30 frames, as plan(30) demands; 15 · 2 counts the same as 30
    // · 1.
    auto spec = SeamRenderer::Spec::parse(ranges(plan(30), row.ranges), kBase);
    ASSERT_TRUE(spec) << row.ranges;
    EXPECT_EQ(SeamRenderer::downloadLimit(*spec, true), row.a) << row.ranges;
    // B is read from its first frame for the length of the plan, here 1 s or 6 MB, so the floor
    // holds whatever the ranges of A name.
    EXPECT_EQ(SeamRenderer::downloadLimit(*spec, false), SeamRenderer::kMinDownload);
  }
}

}  // namespace
}  // namespace pagevideotest
