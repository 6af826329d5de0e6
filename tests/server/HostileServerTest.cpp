// The client against a broken or hostile server: cut bodies, endless and deeply nested
// replies, foreign redirects, tokens that cannot be a header.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <glib.h>
#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "support/DiskSqueeze.h"
#include "support/FolderPeak.h"

using namespace servertest;
using server::APIClient;
using server::Json;
using testsupport::ScriptedReply;
using testsupport::StreamedReply;
namespace raw = testsupport::rawreply;

// AddressSanitizer keeps freed memory in quarantine and adds shadow memory, so the process's
// peak says nothing about what the client holds; the memory bounds are checked without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kTwoGiB = 2048 * kMiB;

// The peak resident memory of this process (VmHWM) in bytes, and a reset of that peak.
std::uint64_t peakMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string nested(int levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TempFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("vistaro-hostile-" + std::to_string(g_random_int()));
  TempFolder() { std::filesystem::create_directories(path); }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::size_t entries() const {
    return std::distance(std::filesystem::directory_iterator(path), {});
  }
};

const std::string kKey = "0123456789abcdef-01234567";

}  // namespace

TEST_F(ServerTest, ACutBodyIsOffline) {
  const std::string body = R"({"ok":true,"padding":"0123456789012345678901234567890123456789"})";
  const std::string cuts[] = {
      raw::cutShort(200, body, 12),
      raw::cutShort(200, body, body.size() - 1),
      raw::withoutLastChunk(200, body),
  };
  for (const auto& reply : cuts) {
    fake.scriptRaw("GET", "/api/health", reply);
    auto e = errorOf(api.ping());
    EXPECT_EQ(e.status(), 0) << reply;
    EXPECT_EQ(e.code(), "offline") << reply;
    fake.scriptRaw("GET", "/api/x", reply);
    EXPECT_EQ(errorOf(api.send(sendOptions("GET", "/api/x"))).code(), "offline") << reply;
  }
  // The same replies whole are taken.
  fake.scriptRaw("GET", "/api/health", raw::cutShort(200, body, body.size()));
  EXPECT_GE(run(api.ping()), 0);
  fake.script("GET", "/api/health", [&] {
    auto pieces = ScriptedReply::json(200, Json::parse(body));
    pieces.pieces = 3;
    return pieces;
  }());
  EXPECT_GE(run(api.ping()), 0);
}

TEST_F(ServerTest, ACutDownloadLeavesTheOldFile) {
  TempFolder folder;
  auto file = folder.path / "alt.mp4";
  std::ofstream(file) << "altes Video";
  fake.scriptRaw("GET", "/media/v.mp4", raw::withoutLastChunk(200, std::string(5000, 'v')));
  EXPECT_EQ(errorOf(api.fetchToFile("/media/v.mp4", file, 10 * kMiB)).code(), "offline");
  fake.scriptRaw("GET", "/media/v.mp4", raw::cutShort(200, std::string(5000, 'v'), 4000));
  EXPECT_EQ(errorOf(api.fetchToFile("/media/v.mp4", file, 10 * kMiB)).code(), "offline");
  EXPECT_EQ(readFile(file), "altes Video");
  EXPECT_EQ(folder.entries(), 1u);

  fake.addFile("/media/v.mp4", std::string(5000, 'v'), "video/mp4");
  auto reply = run(api.fetchToFile("/media/v.mp4", file, 10 * kMiB));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(readFile(file), std::string(5000, 'v'));
  EXPECT_EQ(folder.entries(), 1u);
}

// A reply of 2 GiB made while it is sent: the client stops at its limit with "offline", holding
// no more than that limit, whether the length is announced or not.
TEST_F(ServerTest, AnEndlessReplyStopsAtTheLimit) {
  for (bool announced : {false, true}) {
    StreamedReply endless;
    endless.head = R"({"devices":[)";
    endless.unit = R"({"id":"d","device_code":"C","online":true},)";
    endless.tail = "]}";
    endless.size = kTwoGiB;
    endless.announceLength = announced;
    fake.scriptStream("GET", "/api/devices", endless);
    std::uint64_t streamedBefore = fake.streamedBytes();
    resetPeakMemory();
    std::uint64_t before = peakMemory();
    auto e = errorOf(api.devices());
    std::uint64_t peak = peakMemory();
    EXPECT_EQ(e.status(), 0);
    EXPECT_EQ(e.code(), "offline");
    std::uint64_t streamed = fake.streamedBytes() - streamedBefore;
    EXPECT_LT(streamed, 256 * kMiB) << announced;
    if (!kSanitized) {
      EXPECT_LT(peak - before, 320 * kMiB) << announced;
    }
    std::printf(
        "Antwort von 2 GiB (Länge %s): %llu MiB gesendet, Spitze %llu MiB (vorher %llu MiB)\n",
        announced ? "angekündigt" : "offen", static_cast<unsigned long long>(streamed / kMiB),
        static_cast<unsigned long long>(peak / kMiB),
        static_cast<unsigned long long>(before / kMiB));
  }
  // The client is still there and works.
  EXPECT_EQ(run(api.devices()).devices.size(), 1u);
}

// Calls that carry a small record take a MiB at most; lists take more.
TEST_F(ServerTest, RecordRepliesAreSmallListsLarge) {
  std::string padding(2 * kMiB, 'x');
  fake.script("GET", "/api/health", ScriptedReply::json(200, {{"ok", true}, {"p", padding}}));
  EXPECT_EQ(errorOf(api.ping()).code(), "offline");
  fake.script("POST", "/api/auth/login", ScriptedReply::json(200, {{"p", padding}}));
  EXPECT_EQ(errorOf(api.login("a", "b")).code(), "offline");
  fake.script("GET", "/api/devices",
              ScriptedReply::json(200, {{"devices", Json::array()}, {"p", padding}}));
  EXPECT_TRUE(run(api.devices()).devices.empty());
}

TEST_F(ServerTest, ALargeDownloadStreamsToItsFile) {
  TempFolder folder;
  auto file = folder.path / "video.mp4";
  StreamedReply video;
  video.contentType = "video/mp4";
  video.unit = "0123456789abcdef";
  video.size = 256 * kMiB;
  video.announceLength = false;
  fake.scriptStream("GET", "/media/gross.mp4", video);
  resetPeakMemory();
  std::uint64_t before = peakMemory();
  run(api.fetchToFile("/media/gross.mp4", file, 300 * kMiB, 60));
  std::uint64_t peak = peakMemory();
  EXPECT_EQ(std::filesystem::file_size(file), 256 * kMiB);
  if (!kSanitized) {
    EXPECT_LT(peak - before, 64 * kMiB);
  }
  std::printf("Download von 256 MiB in eine Datei: Spitze %llu MiB (vorher %llu MiB)\n",
              static_cast<unsigned long long>(peak / kMiB),
              static_cast<unsigned long long>(before / kMiB));

  // Beyond the caller's limit: "too_large", and the file is left as it was.
  fake.scriptStream("GET", "/media/gross.mp4", video);
  EXPECT_EQ(errorOf(api.fetchToFile("/media/gross.mp4", file, 16 * kMiB)).code(), "too_large");
  video.announceLength = true;
  fake.scriptStream("GET", "/media/gross.mp4", video);
  EXPECT_EQ(errorOf(api.fetchToFile("/media/gross.mp4", file, 16 * kMiB)).code(), "too_large");
  EXPECT_EQ(std::filesystem::file_size(file), 256 * kMiB);
  EXPECT_EQ(folder.entries(), 1u);
  // An in-memory fetch has the list limit.
  fake.scriptStream("GET", "/media/gross.mp4", video);
  EXPECT_EQ(errorOf(api.fetch("/media/gross.mp4")).code(), "offline");
}

// A download never takes the free space it must leave: not when the announced length would,
// and not when the space runs out while an endless body comes (taken away here halfway, the
// same way each run); the file system keeps room for everything else.
TEST_F(ServerTest, ADownloadLeavesTheFreeSpaceItMustKeep) {
  TempFolder folder;
  auto file = folder.path / "video.mp4";
  StreamedReply endless;
  endless.contentType = "video/mp4";
  endless.size = 1024 * 1024 * kMiB;
  endless.announceLength = false;
  fake.scriptStream("GET", "/media/endlos.mp4", endless);
  // Room for 256 MiB more than must stay free, until 64 MiB less than that is left.
  const std::uint64_t keep = std::filesystem::space(folder.path).available - 256 * kMiB;
  std::uint64_t peak = 0;
  {
    testsupport::FolderPeak sizes(folder.path);
    testsupport::DiskSqueeze squeeze(folder.path, 2 * kMiB, keep - 64 * kMiB);
    EXPECT_EQ(errorOf(api.fetchToFile("/media/endlos.mp4", file, 1024 * kMiB, 60, keep)).code(),
              "no_space");
    EXPECT_EQ(squeeze.problem(), "");
    peak = sizes.peak();
    // Stopped within a check of the space running out (here, or in a test beside this one
    // that takes space at the same moment).
    EXPECT_LE(peak, std::max<std::uint64_t>(squeeze.atSqueeze(), 2 * kMiB) + 4 * kMiB);
  }
  EXPECT_EQ(folder.entries(), 0u);

  // An announced length beyond the room: refused before any of the body is written.
  endless.size = 1024 * kMiB;
  endless.announceLength = true;
  fake.scriptStream("GET", "/media/endlos.mp4", endless);
  {
    testsupport::FolderPeak sizes(folder.path);
    EXPECT_EQ(errorOf(api.fetchToFile("/media/endlos.mp4", file, 2048 * kMiB, 60, keep)).code(),
              "no_space");
    EXPECT_EQ(sizes.peak(), 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Deeper than a few hundred levels is no JSON: each call ends with its own error for a reply it
// cannot read, and the process stays alive.
TEST_F(ServerTest, DeeplyNestedRepliesAreNotJson) {
  const std::string deep = nested(100000);
  fake.script("GET", "/api/wall/sequence",
              ScriptedReply{200, R"({"pages":[{"id":"a","layout":)" + deep + "}]}"});
  auto sequence = errorOf(api.sequence("dev-1"));
  EXPECT_EQ(sequence.status(), 200);
  EXPECT_EQ(sequence.code(), "unexpected_response");

  std::string job = R"({"job":{"key":")" + kKey +
                    R"(","seconds":10,"width":1920,"height":1080,"fps":30,"pages":[)" + deep +
                    "]}}";
  fake.script("POST", "/api/prerender/next", ScriptedReply{200, job});
  EXPECT_EQ(errorOf(api.nextPrerenderJob(2160, "h", 0, false, {}, 1)).code(),
            "unexpected_response");

  fake.script("GET", "/api/masters/m-1/figure",
              ScriptedReply{200, R"({"figure":{"positions":"","ground":0,"x":)" + deep + "}}"});
  EXPECT_THROW(run(api.figure("m-1")), server::DecodeError);

  fake.script("GET", "/api/devices", ScriptedReply{200, R"({"devices":[],"x":)" + deep + "}"});
  EXPECT_EQ(errorOf(api.devices()).code(), "unexpected_response");
  fake.script("GET", "/api/devices", ScriptedReply{500, R"({"error":"boom","x":)" + deep + "}"});
  EXPECT_EQ(errorOf(api.devices()).code(), "http_500");

  // A few hundred levels are still JSON.
  fake.script("GET", "/api/wall/sequence",
              ScriptedReply{200, R"({"pages":[{"id":"a","layout":)" + nested(200) + "}]}"});
  EXPECT_EQ(run(api.sequence("dev-1")).pages.size(), 1u);
}

// Redirects are followed only on the base's origin, with or without the token; anything else
// comes back as "http_3xx" and the other server sees nothing.
TEST_F(ServerTest, RedirectsStayOnTheBaseOrigin) {
  testsupport::FakeServer other;
  other.script("GET", "/api/auth/login",
               ScriptedReply::json(200, {{"token", "fremd"}, {"tenant", other.account().tenant}}));
  fake.scriptRaw("POST", "/api/auth/login", raw::redirect(303, other.base() + "/api/auth/login"));
  auto e = errorOf(api.login("demo@quorvel.test", "demo"));
  EXPECT_EQ(e.status(), 303);
  EXPECT_EQ(e.code(), "http_303");

  for (const std::string& target :
       {other.base() + "/api/health", std::string("http://quorvel.example/api/health"),
        std::string("ftp://127.0.0.1/api/health")}) {
    fake.scriptRaw("GET", "/api/health", raw::redirect(302, target));
    EXPECT_EQ(errorOf(api.ping()).code(), "http_302") << target;
  }
  EXPECT_TRUE(other.requests().empty());

  // On the base's origin they are followed, the token going along.
  fake.scriptRaw("GET", "/api/auth/me", raw::redirect(307, "/api/auth/neu"));
  fake.script("GET", "/api/auth/neu",
              ScriptedReply::json(200, {{"tenant", fake.account().tenant}}));
  EXPECT_EQ(run(api.me()).tenant.id, "t-1");
  EXPECT_EQ(fake.requests().back().path, "/api/auth/neu");
  EXPECT_EQ(fake.requests().back().header("Authorization"), "Bearer demo-token");

  // A fetch with the token stays on the base; one without may go to another server.
  fake.scriptRaw("GET", "/media/a.jpg", raw::redirect(302, other.base() + "/media/b.jpg"));
  EXPECT_EQ(errorOf(api.fetch("/media/a.jpg")).code(), "http_302");
  EXPECT_TRUE(other.requests().empty());
  testsupport::FakeServer third;
  other.addFile("/media/b.jpg", "JPEG", "image/jpeg");
  third.scriptRaw("GET", "/media/c.jpg", raw::redirect(302, other.base() + "/media/b.jpg"));
  EXPECT_EQ(run(api.fetch(third.base() + "/media/c.jpg")).body, "JPEG");
  EXPECT_FALSE(other.requests().back().header("Authorization"));
}

TEST(HostileBase, FetchIsRefusedWithTheBase) {
  testsupport::FakeServer other;
  other.addFile("/media/a.jpg", "JPEG", "image/jpeg");
  APIClient api("http://quorvel.example", "geheim");
  for (const std::string& url : {std::string("/media/a.jpg"), other.base() + "/media/a.jpg"}) {
    auto e = errorOf(api.fetch(url));
    EXPECT_EQ(e.status(), 0);
    EXPECT_EQ(e.code(), "insecure_server");
    EXPECT_EQ(e.description(),
              "Die Serveradresse ist nicht sicher: QUORVEL wird nur über https erreicht.");
  }
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(ServerTest, ATokenThatCannotBeAHeaderIsRefused) {
  for (const std::string& token : {std::string("abc\r\nX-Evil: 1"), std::string("abc\n"),
                                   std::string("a\tb"), std::string("a\0b", 3)}) {
    fake.script("POST", "/api/auth/login",
                ScriptedReply::json(200, {{"token", token}, {"tenant", fake.account().tenant}}));
    auto e = errorOf(api.login("demo@quorvel.test", "demo"));
    EXPECT_EQ(e.status(), 200);
    EXPECT_EQ(e.code(), "unexpected_response");
  }
  EXPECT_EQ(run(api.login("demo@quorvel.test", "demo")).token, "demo-token");
}

TEST_F(ServerTest, JobsOutOfRangeArriveToBeFailed) {
  fake.addPrerenderJob({{"job",
                         {{"key", kKey},
                          {"seconds", 10},
                          {"width", 100000},
                          {"height", 1080},
                          {"fps", 30},
                          {"pages", Json::array()}}}});
  auto job = run(api.nextPrerenderJob(2160, "h", 0, false, {}, 1));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->key, kKey);
  EXPECT_EQ(job->invalid,
            "Ungültiger Auftrag: „width“ liegt außerhalb des erlaubten Bereichs (2 bis 16384).");
  // A server code that reads like one of the client's refusals keeps the general text.
  fake.script("POST", "/api/prerender/" + kKey + "/fail",
              ScriptedReply::json(400, {{"error", "invalid_key"}}));
  auto e = errorOf(api.failJob(kKey, job->invalid));
  EXPECT_EQ(e.code(), "invalid_key");
  EXPECT_EQ(e.description(), "QUORVEL hat einen Fehler gemeldet (400 invalid_key).");
}

namespace {

template <class T>
async::Task<bool> answered(async::Task<T> call) {
  co_await std::move(call);
  co_return true;
}

}  // namespace

// Each call's time-out, scaled to half a second: a reply just inside it arrives, one just
// beyond it is "offline" (calls that drop their failures return before the reply instead), and
// so is one whose pieces each come well inside it but whose whole takes more than twice as
// long: the time-out bounds the whole call, not only the pauses.
TEST_F(ServerTest, TimeOutsOfTheCalls) {
  using std::chrono::milliseconds;
  const std::string masters = "/api/masters/m-1";
  const server::BuiltModel built{"mesh", "jpeg", 1, 0};
  struct Row {
    const char* what;
    std::string method, path;
    double seconds;
    ScriptedReply reply;
    std::function<async::Task<bool>(APIClient&)> call;
    bool silent = false;
  };
  const Row rows[] = {
      {"poll, wait 5", "POST", "/api/prerender/next", 20, ScriptedReply::empty(204),
       [](APIClient& a) { return answered(a.nextPrerenderJob(2160, "h", 5, false, {}, 1)); }},
      {"yield", "POST", "/api/prerender/" + kKey + "/yield", 8,
       ScriptedReply::json(200, {{"yield", true}}),
       [](APIClient& a) { return a.yieldJob(kKey, "h", 0, 1); }},
      {"3D job", "POST", "/api/masters/figure-v2/next", 30, ScriptedReply::empty(204),
       [](APIClient& a) { return answered(a.nextFigureJob("h")); }},
      {"figure", "GET", masters + "/figure", 120,
       ScriptedReply::json(200, {{"figure", {{"positions", ""}, {"ground", 0}}}}),
       [](APIClient& a) { return answered(a.figure("m-1")); }},
      {"progress", "PUT", masters + "/figure-v2/progress", 10, ScriptedReply::json(200, {}),
       [](APIClient& a) { return answered(a.figureProgress("m-1", 0.5)); }, true},
      {"drop", "DELETE", masters + "/figure-v2/inputs", 10, ScriptedReply::json(200, {}),
       [](APIClient& a) { return answered(a.dropFailedInputs("m-1")); }, true},
      {"mesh", "PUT", masters + "/figure-v2/mesh", 300, ScriptedReply::json(200, {}),
       [built](APIClient& a) { return answered(a.uploadFigure("m-1", built, 1)); }},
      {"texture", "PUT", masters + "/figure-v2/texture", 300, ScriptedReply::json(200, {}),
       [built](APIClient& a) { return answered(a.uploadFigure("m-1", built, 1)); }},
      {"record", "PUT", masters + "/figure-v2", 60, ScriptedReply::json(200, {}),
       [built](APIClient& a) { return answered(a.uploadFigure("m-1", built, 1)); }},
  };
  for (const auto& row : rows) {
    APIClient client(fake.base(), fake.account().token,
                     server::APIClientOptions{0.5 / row.seconds});
    struct Variant {
      milliseconds delay;
      int pieces;
      bool arrives;
    };
    for (auto v : {Variant{milliseconds(350), 1, true}, Variant{milliseconds(700), 1, false},
                   Variant{milliseconds(0), 8, false}}) {
      auto reply = row.reply;
      reply.delay = v.delay;
      milliseconds whole = v.delay;
      if (v.pieces > 1) {
        if (reply.status == 204) reply = ScriptedReply::json(200, Json::object());
        reply.body += std::string(64, ' ');
        reply.pieces = v.pieces;
        reply.interval = milliseconds(150);
        whole = reply.interval * v.pieces;
      }
      fake.script(row.method, row.path, reply);
      auto start = std::chrono::steady_clock::now();
      bool arrived = false;
      try {
        arrived = run(row.call(client));
      } catch (const server::APIError& e) {
        EXPECT_EQ(e.code(), "offline") << row.what;
      }
      if (row.silent) arrived = std::chrono::steady_clock::now() - start >= whole;
      EXPECT_EQ(arrived, v.arrives) << row.what << " " << v.delay.count() << " " << v.pieces;
    }
  }
}
