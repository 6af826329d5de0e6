/*
 * Drives the client's prerender and figure job calls against an in-process server that records
 * each request, then checks both the request sent and how the reply is read. The tests set up a
 * reply with `script` or through the account, run the call to its end on the main loop, and look
 * at `requests()`. Counts of requests hold only because `clearRequests` runs first, or because the
 * test has sent nothing before. Uploads read real temporary files, whose marker bytes show where
 * the client split them.
 */
#include <filesystem>
#include <fstream>

#include <glib.h>
#include <gtest/gtest.h>

#include "ServerTestSupport.h"

using namespace servertest;
using server::APIClient;
using server::Json;
using testsupport::ScriptedReply;

namespace {

// Sixteen lowercase hex digits, a dash and eight more. The same key in capitals is refused further
// down, so case is part of the form.
const std::string kKey = "0123456789abcdef-01234567";
// Taken from the client itself, so the boundary cases of exactly one part, one byte more and two
// parts plus one byte follow when the part size changes.
constexpr std::int64_t kPart = APIClient::kPartSize;

// "parallel" stands beside "job" and not inside it; the client hands it on as `serverParallel` of
// the job.
Json jobReply() {
  return {{"job",
           {{"key", kKey},
            {"seconds", 10},
            {"width", 1920},
            {"height", 1080},
            {"fps", 30},
            {"pages", Json::array()}}},
          {"parallel", true}};
}

// A sparse file of `size` bytes with "A" as the last byte of the first part and "B" as the
// first byte of the second, so a wrong split shows.
struct SparseFile {
  std::filesystem::path path;
  explicit SparseFile(std::int64_t size) {
    // The random number keeps test processes that run at the same time from writing to or removing
    // each other's file.
    path = std::filesystem::temp_directory_path() /
           ("vistaro-upload-" + std::to_string(g_random_int()) + ".mp4");
    // The stream closes when the constructor ends, so the full length is on disk before a client
    // opens the file.
    std::ofstream out(path, std::ios::binary);
    // Writing at offset kPart - 1 puts "A" at the end of part 0 and "B" at offset kPart, the start
    // of part 1. For a size of kPart + 1 the "Z" below lands on that same offset and replaces the
    // "B".
    if (size > kPart) {
      out.seekp(kPart - 1);
      out.write("AB", 2);
    }
    // One byte at the last offset sets the length: size 1000 puts "Z" at offset 999 and the gap
    // before it reads as zeros. The size must be at least 1.
    out.seekp(size - 1);
    out.put('Z');
  }
  ~SparseFile() { std::filesystem::remove(path); }
};

}  // namespace

TEST_F(ServerTest, NextJobLongPoll) {
  // With a wait of 0 the server answers at once, and having no job is an empty result, not an
  // error.
  auto none = run(api.nextPrerenderJob(2160, "00112233445566aa", 0, false, {}, 1));
  EXPECT_FALSE(none);
  const auto& poll = fake.requests().back();
  EXPECT_EQ(poll.path, "/api/prerender/next");
  EXPECT_EQ(poll.json(), (Json{{"max_short", 2160},
                               {"helper", "00112233445566aa"},
                               {"codecs", {"hevc10", "clip", "dual", "seam", "patch2"}},
                               {"wait", 0},
                               {"urgent", false},
                               {"busy", Json::array()},
                               {"slots", 1}}));

  // A held poll is answered as soon as a job arrives.
  testsupport::Started<std::optional<APIClient::PrerenderJob>> waiting(
      api.nextPrerenderJob(1080, "h", 25, true, {kKey}, 2));
  auto deadline = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
  // The job must not be added before the server holds the poll, or the test would only see an
  // immediate answer. The client runs on this same main context, so the loop has to turn it for
  // the request to get out at all.
  while (fake.heldPolls() == 0 && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  ASSERT_EQ(fake.heldPolls(), 1u);
  fake.addPrerenderJob(jobReply());
  ASSERT_TRUE(waiting.runUntilDone());
  auto job = waiting.get();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->key, kKey);
  EXPECT_TRUE(job->serverParallel);

  // A poll that no job ends is answered without one when its hold runs out.
  fake.account().maxPollHold = std::chrono::milliseconds(200);
  // The client offers to wait 25 s but the server lets go after 200 ms; the early answer without a
  // job is as normal as one after the full wait.
  EXPECT_FALSE(run(api.nextPrerenderJob(1080, "h", 25, false, {}, 1)));

  // A 200 with no body means no job, while a 200 with JSON that has no job object is an error.
  // That error keeps the status 200, which tells it apart from "offline" with status 0.
  fake.script("POST", "/api/prerender/next", ScriptedReply::empty(200));
  EXPECT_FALSE(run(api.nextPrerenderJob(2160, "h", 0, false, {}, 1)));
  for (const Json& bad : {Json::object(), Json{{"job", nullptr}}}) {
    fake.script("POST", "/api/prerender/next", ScriptedReply::json(200, bad));
    auto e = errorOf(api.nextPrerenderJob(2160, "h", 0, false, {}, 1));
    EXPECT_EQ(e.status(), 200);
    EXPECT_EQ(e.code(), "unexpected_response");
  }
}

TEST_F(ServerTest, SingleUploadQueryItems) {
  SparseFile file(1000);
  struct Case {
    std::optional<server::VideoLoop> loop;
    std::int64_t gen;
    std::string note;
    std::string query;
  };
  // A gen of 0, an empty note and an absent loop leave their item out of the query. Loop times
  // have four decimals, so 1.5 becomes 1.5000. The last note has 121 characters and loses its "ö";
  // the limit counts characters, since the 120 that stay are already 121 bytes in UTF-8.
  const Case cases[] = {
      {server::VideoLoop{1.5, 12}, 3, "ganz", "loop=1.5000,12.0000&gen=3&note=ganz"},
      {server::VideoLoop{1.5, 12}, 0, "", "loop=1.5000,12.0000"},
      {std::nullopt, 0, "", ""},
      {std::nullopt, 1, "a b:ä", "gen=1&note=a%20b%3A%C3%A4"},
      {std::nullopt, 0, std::string(119, 'x') + "äö", "note=" + std::string(119, 'x') + "%C3%A4"},
  };
  for (const auto& c : cases) {
    run(api.uploadPageVideo(kKey, file.path, c.loop, c.gen, c.note));
    const auto& put = fake.requests().back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.path, "/api/prerender/" + kKey);
    EXPECT_EQ(put.query, c.query);
    EXPECT_EQ(put.bodySize, 1000u);
    EXPECT_EQ(put.header("Content-Type"), "video/mp4");
  }
  // Letters and digits only stay as they are; the server reads back the same note.
  run(api.uploadPageVideo(kKey, file.path, std::nullopt, 0, "H.264 Patch-2_neu~ (50%)"));
  EXPECT_EQ(fake.requests().back().queryItem("note"), "H.264 Patch-2_neu~ (50%)");
  // A missing file counts as size 0 and fails as one request that cannot be sent.
  auto missing = errorOf(api.uploadPageVideo(kKey, "/nirgends/video.mp4", std::nullopt, 0, ""));
  EXPECT_EQ(missing.code(), "offline");
  // A key that is not a store key never reaches a path.
  fake.clearRequests();
  // A step up in the path, capitals and an empty key are refused before anything is sent, which
  // the empty request list after the loop proves.
  for (const char* key : {"../x", "0123456789ABCDEF-01234567", ""}) {
    EXPECT_EQ(errorOf(api.uploadPageVideo(key, file.path, std::nullopt, 0, "")).code(),
              "invalid_key");
    EXPECT_EQ(errorOf(api.failJob(key, "x")).code(), "invalid_key");
    EXPECT_EQ(errorOf(api.keepLocal(key, "h")).code(), "invalid_key");
    // `yieldJob` does not throw for a bad key as the other calls do: it answers false, just as for
    // a failed request.
    EXPECT_FALSE(run(api.yieldJob(key, "h", 1, 2)));
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ServerTest, PartUpload) {
  {
    // A file of exactly one part still goes as a single PUT to the plain key path; splitting
    // begins one byte later.
    SparseFile exact(kPart);
    run(api.uploadPageVideo(kKey, exact.path, std::nullopt, 0, ""));
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].path, "/api/prerender/" + kKey);
    EXPECT_EQ(fake.requests()[0].bodySize, static_cast<std::size_t>(kPart));
  }
  fake.clearRequests();
  {
    // Two full parts and one byte: the remainder gets a part of its own, numbered 2, since parts
    // count from 0.
    SparseFile three(2 * kPart + 1);
    run(api.uploadPageVideo(kKey, three.path, server::VideoLoop{1.5, 12}, 3, "ganz"));
    const auto& parts = fake.requests();
    ASSERT_EQ(parts.size(), 3u);
    const std::size_t sizes[] = {kPart, kPart, 1};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(parts[i].path, "/api/prerender/" + kKey + "/part/" + std::to_string(i));
      // Each part carries the total and all the items of the whole video, not just the first or
      // last one.
      EXPECT_EQ(parts[i].query, "of=3&loop=1.5000,12.0000&gen=3&note=ganz");
      EXPECT_EQ(parts[i].bodySize, sizes[i]);
      EXPECT_EQ(parts[i].header("Content-Type"), "video/mp4");
    }
    // A split one byte too early would end part 0 before the "A", one byte too late would start
    // part 1 after the "B".
    EXPECT_EQ(parts[0].bodyTail.back(), 'A');
    EXPECT_EQ(parts[1].body.front(), 'B');
    EXPECT_EQ(parts[2].body, "Z");
  }
  fake.clearRequests();
  {
    // A failed part ends the upload with its error; no further part is sent.
    SparseFile two(kPart + 1);
    fake.script("PUT", "/api/prerender/" + kKey + "/part/0",
                ScriptedReply::json(507, {{"error", "storage_full"}}));
    auto e = errorOf(api.uploadPageVideo(kKey, two.path, std::nullopt, 0, ""));
    EXPECT_EQ(e.status(), 507);
    EXPECT_EQ(e.code(), "storage_full");
    // Only part 0 was asked for, although the file needs two parts.
    EXPECT_EQ(fake.requests().size(), 1u);
  }
}

// This test makes its own server and client because the time scale is given when the client is
// constructed.
TEST(JobUploadStall, AStalledUploadFailsAsOffline) {
  testsupport::FakeServer fake;
  fake.stallUploads("/api/prerender/");
  // 600 s of idle time scaled down to 0.6 s.
  APIClient api(fake.base(), fake.account().token, server::APIClientOptions{0.001});
  SparseFile file(16 * 1024 * 1024);
  auto e = errorOf(api.uploadPageVideo(kKey, file.path, std::nullopt, 0, ""));
  EXPECT_EQ(e.status(), 0);
  EXPECT_EQ(e.code(), "offline");
}

TEST_F(ServerTest, KeepLocalYieldAndFail) {
  // The result says whether the server wants the upload after all; its plain answer here is no.
  EXPECT_FALSE(run(api.keepLocal(kKey, "h")));
  EXPECT_EQ(fake.requests().back().path, "/api/prerender/" + kKey + "/local");
  EXPECT_EQ(fake.requests().back().json(), (Json{{"helper", "h"}}));
  fake.script("POST", "/api/prerender/" + kKey + "/local",
              ScriptedReply::json(200, {{"upload", true}}));
  EXPECT_TRUE(run(api.keepLocal(kKey, "h")));
  fake.script("POST", "/api/prerender/" + kKey + "/local",
              ScriptedReply::json(200, {{"upload", "ja"}}));
  // Only the JSON value true counts as a wish for the upload; a text such as "ja" is read as no.
  EXPECT_FALSE(run(api.keepLocal(kKey, "h")));

  const std::string yieldPath = "/api/prerender/" + kKey + "/yield";
  struct Case {
    ScriptedReply reply;
    bool yields;
  };
  // Yielding takes a status of exactly 200 and a "yield" that is the boolean true. A 202, the
  // number 1, a 500 and an empty body all mean carry on, none of them as an error.
  const Case cases[] = {
      {ScriptedReply::json(200, {{"yield", true}}), true},
      {ScriptedReply::json(202, {{"yield", true}}), false},
      {ScriptedReply::json(200, {{"yield", 1}}), false},
      {ScriptedReply::json(500, {{"yield", true}}), false},
      {ScriptedReply::empty(200), false},
  };
  for (const auto& c : cases) {
    fake.script("POST", yieldPath, c.reply);
    EXPECT_EQ(run(api.yieldJob(kKey, "h", 3, 9)), c.yields);
  }
  EXPECT_EQ(fake.requests().back().json(), (Json{{"helper", "h"}, {"done", 3}, {"of", 9}}));
  // A refused connection must also come back as false, so a worker that loses the server keeps its
  // job.
  APIClient offline("http://127.0.0.1:1", "t");
  EXPECT_FALSE(run(offline.yieldJob(kKey, "h", 0, 1)));

  // 125 two-byte "ü" and 125 "x" are 250 characters, of which 200 are sent: all the "ü" and 75
  // "x". `substr` counts bytes, hence 125 * 2 + 75 = 325.
  std::string reason;
  for (int i = 0; i < 125; ++i) reason += "ü";
  reason += std::string(125, 'x');
  run(api.failJob(kKey, reason));
  auto sent = fake.requests().back().json()["reason"].get<std::string>();
  EXPECT_EQ(sent, reason.substr(0, 125 * 2 + 75));
  EXPECT_EQ(fake.requests().back().path, "/api/prerender/" + kKey + "/fail");
}

TEST_F(ServerTest, FigureJobs) {
  EXPECT_FALSE(run(api.nextFigureJob("rechner-1")));
  EXPECT_EQ(fake.requests().back().json(), (Json{{"helper", "rechner-1"}}));
  fake.account().figureJobs.push_back(
      {{"masterId", "m-1"},
       {"inputs", Json::array({{{"seq", 1}, {"url", "/p/1.jpg"}, {"transform", {1, 0, 0, 1}}}})}});
  auto job = run(api.nextFigureJob("rechner-1"));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->masterId, "m-1");
  EXPECT_EQ(job->inputs.at(0).transform.size(), 4u);
  // A job that is there but lacks its "masterId" is a decoding error and must not pass for "no
  // job".
  fake.script("POST", "/api/masters/figure-v2/next",
              ScriptedReply::json(200, {{"job", {{"inputs", Json::array()}}}}));
  EXPECT_THROW(run(api.nextFigureJob("r")), server::DecodeError);

  auto figure = run(api.figure("m-1"));
  ASSERT_EQ(figure.points.size(), 2u);
  EXPECT_FLOAT_EQ(figure.points[1].z, 0.3f);
  fake.script("GET", "/api/masters/m-1/figure", ScriptedReply::empty(200));
  EXPECT_THROW(run(api.figure("m-1")), server::DecodeError);

  // Progress is only a notice: a 500 is dropped, so it cannot end the calculation it reports on.
  fake.script("PUT", "/api/masters/m-1/figure-v2/progress", ScriptedReply::json(500, nullptr));
  EXPECT_NO_THROW(run(api.figureProgress("m-1", 0.97)));
  EXPECT_EQ(fake.requests().back().json(),
            (Json{{"progress", 0.97}, {"by", "mac"}, {"quality", "full"}}));
  run(api.dropFailedInputs("m-1"));
  EXPECT_EQ(fake.requests().back().method, "DELETE");
  EXPECT_EQ(fake.requests().back().path, "/api/masters/m-1/figure-v2/inputs");
  EXPECT_EQ(fake.requests().back().query, "by=mac&failed=1");
  EXPECT_EQ(fake.requests().back().bodySize, 0u);

  // The "j" is no hex digit and so ends the escape before it; the text is two raw bytes and
  // "jpeg", six in all.
  server::BuiltModel built{"Q3D2mesh", std::string("\xFF\xD8jpeg", 6), 1200, 0.8};
  fake.clearRequests();
  run(api.uploadFigure("m-1", built, 42));
  // The order is part of the check: mesh, texture, then the record that describes them. The record
  // goes last, so it is not sent unless both files were accepted.
  const auto& r = fake.requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].path, "/api/masters/m-1/figure-v2/mesh");
  EXPECT_EQ(r[0].body, "Q3D2mesh");
  EXPECT_EQ(r[1].path, "/api/masters/m-1/figure-v2/texture");
  // The texture goes out as "video/mp4" even though its bytes begin like a JPEG.
  EXPECT_EQ(r[1].header("Content-Type"), "video/mp4");
  EXPECT_EQ(r[2].path, "/api/masters/m-1/figure-v2");
  for (const auto& put : r) EXPECT_EQ(put.query, "by=mac&quality=full");
  // The triangles and "alignMm" come from the built model and the seconds from the last argument;
  // the other values are set by the client.
  EXPECT_EQ(r[2].json(), (Json{{"triangles", 1200},
                               {"source", "mac"},
                               {"alignMm", 0.8},
                               {"seconds", 42},
                               {"pipeline", 3},
                               {"limits", {"Gerechnet auf dem Mac (Stufe full)"}}}));

  fake.clearRequests();
  fake.script("PUT", "/api/masters/m-1/figure-v2/texture", ScriptedReply::json(413, nullptr));
  EXPECT_EQ(errorOf(api.uploadFigure("m-1", built, 42)).status(), 413);
  // The mesh and the refused texture make two requests; the record was never sent.
  EXPECT_EQ(fake.requests().size(), 2u);
}
