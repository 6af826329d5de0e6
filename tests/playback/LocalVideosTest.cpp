#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "async/Clock.h"
#include "core/Log.h"
#include "playback/LocalVideos.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using playback::LocalVideos;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// A file of `size` bytes that takes no disk space, last modified `age` ago.
void sparse(const fs::path& path, std::uintmax_t size, std::chrono::hours age) {
  testsupport::writeFile(path, "");
  fs::resize_file(path, size);
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

std::string key(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "0123456789abcdef-%08x", n);
  return text;
}

platform::VideoRequest get(const std::string& name, const char* method = "GET",
                           std::optional<std::string> range = std::nullopt) {
  return {method, "/" + name, std::move(range)};
}

constexpr std::uintmax_t GiB = 1ull << 30;

bool hexDigits(std::string_view text, std::size_t count) {
  return text.size() == count && text.find_first_not_of("0123456789abcdef") == text.npos;
}

TEST(LocalVideos, StartUpKeepsCompleteVideosAndDeletesPartialOnes) {
  testsupport::TempDir folder;
  const fs::path& dir = folder.path();
  testsupport::writeFile(dir / (key(1) + ".mp4"), "video");
  testsupport::writeFile(dir / (key(1) + ".loop"), "1.5000,12.0000");
  // What a killed render leaves: its output, the sections of a whole render (main output
  // and extra outputs) and of a patch.
  const std::vector<std::string> partial = {
      key(2) + ".teil",         key(2) + ".teil0-0.mp4", key(2) + ".teil3-1.mp4",
      key(3) + ".teil12-0.mp4", key(2) + ".flick0.mp4",  key(2) + ".flick11.mp4",
  };
  // Names of the same shapes that no render writes stay.
  const std::vector<std::string> kept = {
      "NOTAKEY.mp4",
      "notes.txt",
      key(2) + ".flick.mp4",
      key(2) + ".flickx.mp4",
      key(2) + ".teil0.mp4",
      key(2) + ".teil-0.mp4",
      "x" + key(2) + ".flick0.mp4",
  };
  for (const auto& name : partial) testsupport::writeFile(dir / name, "half");
  for (const auto& name : kept) testsupport::writeFile(dir / name, "x");

  LocalVideos store(dir);
  EXPECT_THAT(store.known(), ElementsAre(key(1)));
  for (const auto& name : partial) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(dir / (key(1) + ".loop")));
  EXPECT_EQ(store.videoLoop(key(1)), (server::VideoLoop{1.5, 12}));
  EXPECT_FALSE(store.videoLoop("../" + key(1)));
}

TEST(LocalVideos, KeepsAValidIdentifierAndReplacesABadOne) {
  for (const char* stored : {"0123456789ABCDEF", "0123456789abcde", "", "0123456789abcdef\n"}) {
    SCOPED_TRACE(stored);
    testsupport::TempDir folder;
    testsupport::writeFile(folder.path() / "kennung", stored);
    LocalVideos store(folder.path());
    EXPECT_TRUE(hexDigits(store.helperID(), 16));
    EXPECT_NE(store.helperID(), stored);
    EXPECT_EQ(testsupport::readFile(folder.path() / "kennung"), store.helperID());
  }
  testsupport::TempDir folder;
  std::string first = LocalVideos(folder.path()).helperID();
  EXPECT_EQ(LocalVideos(folder.path()).helperID(), first);
  testsupport::writeFile(folder.path() / "kennung", "00112233445566ff");
  EXPECT_EQ(LocalVideos(folder.path()).helperID(), "00112233445566ff");
}

TEST(LocalVideos, CommitReplacesTheOldVideoAndItsLoopPoints) {
  testsupport::TempDir folder;
  const fs::path& dir = folder.path();
  LocalVideos store(dir);
  int changes = 0;
  store.setOnChange([&] { ++changes; });

  testsupport::writeFile(dir / (key(1) + ".teil"), "old");
  store.commit(key(1), server::VideoLoop{1.5, 12});
  EXPECT_EQ(testsupport::readFile(dir / (key(1) + ".loop")), "1.5000,12.0000");
  EXPECT_EQ(store.videosJSON(),
            "{\"" + key(1) + "\":\"" + store.webBase() + key(1) + ".mp4#loop=1.5000,12.0000\"}");

  testsupport::writeFile(dir / (key(1) + ".teil"), "new");
  store.commit(key(1), std::nullopt);
  EXPECT_EQ(testsupport::readFile(dir / (key(1) + ".mp4")), "new");
  EXPECT_FALSE(fs::exists(dir / (key(1) + ".teil")));
  EXPECT_FALSE(fs::exists(dir / (key(1) + ".loop")));
  EXPECT_EQ(store.videosJSON(), "{\"" + key(1) + "\":\"" + store.webBase() + key(1) + ".mp4\"}");
  EXPECT_THAT(store.known(), ElementsAre(key(1)));
  EXPECT_EQ(changes, 2);
}

TEST(LocalVideos, AFailedCommitKeepsTheOldVideo) {
  testsupport::TempDir folder;
  const fs::path& dir = folder.path();
  testsupport::writeFile(dir / (key(1) + ".mp4"), "old");
  LocalVideos store(dir);
  int changes = 0;
  store.setOnChange([&] { ++changes; });

  // No partial file to take over: the rename fails, the old video stays and stays known.
  EXPECT_THROW(store.commit(key(1), std::nullopt), LocalVideos::Error);
  EXPECT_EQ(testsupport::readFile(dir / (key(1) + ".mp4")), "old");
  EXPECT_THAT(store.known(), ElementsAre(key(1)));

  // Keys that do not have the job key form never reach the file system.
  testsupport::writeFile(dir / "x.teil", "new");
  for (const char* bad : {"0123456789ABCDEF-00000001", "0123456789abcdef00000001", "../x",
                          "0123456789abcdef-0000001", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(store.commit(bad, std::nullopt), LocalVideos::Error);
  }
  EXPECT_TRUE(fs::exists(dir / "x.teil"));
  EXPECT_EQ(changes, 0);
}

TEST(LocalVideos, EvictsTheOldestOtherVideoAboveEightyVideos) {
  testsupport::TempDir folder;
  const fs::path& dir = folder.path();
  for (int i = 1; i <= 80; ++i) sparse(dir / (key(i) + ".mp4"), 1000, std::chrono::hours(200 - i));
  testsupport::writeFile(dir / (key(1) + ".loop"), "0.0000,4.0000");
  LocalVideos store(dir);
  std::vector<std::string> removed;
  store.setOnRemoved([&](const std::string& k) { removed.push_back(k); });

  // The new video is older than every other one and still stays.
  sparse(dir / (key(99) + ".teil"), 1000, std::chrono::hours(500));
  store.commit(key(99), std::nullopt);
  EXPECT_THAT(removed, ElementsAre(key(1)));
  auto entries = core::Log::shared().entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().level, core::Log::Level::info);
  EXPECT_EQ(entries.back().text, "Seitenvideo " + key(1) + ": lokal gelöscht (Platz für neuere)");
  EXPECT_FALSE(fs::exists(dir / (key(1) + ".mp4")));
  EXPECT_FALSE(fs::exists(dir / (key(1) + ".loop")));
  EXPECT_EQ(store.known().size(), 80u);
  EXPECT_TRUE(store.known().contains(key(99)));
  EXPECT_TRUE(store.known().contains(key(2)));
}

TEST(LocalVideos, EvictsOldestFirstDownToEightGiB) {
  testsupport::TempDir folder;
  const fs::path& dir = folder.path();
  sparse(dir / (key(1) + ".mp4"), 3 * GiB, std::chrono::hours(40));
  sparse(dir / (key(2) + ".mp4"), 3 * GiB, std::chrono::hours(30));
  sparse(dir / (key(3) + ".mp4"), 3 * GiB, std::chrono::hours(20));
  sparse(dir / (key(4) + ".mp4"), 2 * GiB, std::chrono::hours(10));
  LocalVideos store(dir);
  std::vector<std::string> removed;
  store.setOnRemoved([&](const std::string& k) { removed.push_back(k); });

  // 11 GiB + 1 GiB new: the two oldest others go (12 -> 9 -> 6 GiB), the new one stays.
  sparse(dir / (key(9) + ".teil"), 1 * GiB, std::chrono::hours(50));
  store.commit(key(9), std::nullopt);
  EXPECT_THAT(removed, ElementsAre(key(1), key(2)));
  EXPECT_THAT(store.known(), UnorderedElementsAre(key(3), key(4), key(9)));

  // 6 GiB + 3 GiB: now the earlier new video is the oldest other; exactly 8 GiB stays.
  sparse(dir / (key(10) + ".teil"), 3 * GiB, std::chrono::hours(1));
  store.commit(key(10), std::nullopt);
  EXPECT_THAT(removed, ElementsAre(key(1), key(2), key(9)));
  EXPECT_THAT(store.known(), UnorderedElementsAre(key(3), key(4), key(10)));
}

TEST(LocalVideos, UnusableRequestsGetNotFoundAndOnlyAProperOneDropsTheKey) {
  testsupport::TempDir folder;
  const fs::path& dir = folder.path();
  testsupport::writeFile(dir / (key(1) + ".mp4"), "video");
  testsupport::writeFile(dir / (key(2) + ".mp4"), "");
  testsupport::writeFile(dir / (key(3) + ".mp4"), "video");
  LocalVideos store(dir);
  fs::remove(dir / (key(3) + ".mp4"));

  // Another extension or none: any page can ask so; the video stays known.
  for (std::string name : {key(1) + ".mov", key(1) + ".txt", key(1), key(1) + ".mp4.txt",
                           key(4) + ".mp4", std::string("NOTAKEY.mp4")}) {
    SCOPED_TRACE(name);
    auto answer = store.respond(get(name));
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.headers.size(), 1u);
  }
  EXPECT_THAT(store.known(), UnorderedElementsAre(key(1), key(2), key(3)));
  EXPECT_EQ(store.respond(get(key(1) + ".mp4")).status, 200);

  // A proper request for a known key whose file is empty or gone drops the key.
  for (std::string name : {key(2) + ".mp4", key(3) + ".mp4"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(store.respond(get(name)).status, 404);
  }
  EXPECT_THAT(store.known(), ElementsAre(key(1)));
}

// A commit between an answer and the reading of its body leaves the body the version whose
// size the answer promised, not the bytes of the newer one under the older one's length.
TEST(LocalVideos, AnAnswerSendsTheVersionItMeasured) {
  testsupport::TempDir folder;
  const std::string older(1000, 'a');
  const std::string newer(1500, 'b');
  LocalVideos store(folder.path());
  testsupport::writeFile(folder.path() / (key(1) + ".teil"), older);
  store.commit(key(1), std::nullopt);

  auto whole = store.respond(get(key(1) + ".mp4"));
  auto tail = store.respond(get(key(1) + ".mp4", "GET", "bytes=-300"));
  testsupport::writeFile(folder.path() / (key(1) + ".teil"), newer);
  store.commit(key(1), std::nullopt);

  ASSERT_TRUE(whole.body && tail.body);
  EXPECT_EQ(whole.header("Content-Length"), "1000");
  EXPECT_EQ(tail.header("Content-Range"), "bytes 700-999/1000");
  auto read = [](const platform::FileSlice& slice) {
    platform::FileSliceReader reader(slice);
    std::string bytes;
    for (std::string piece; !(piece = reader.readChunk()).empty();) bytes += piece;
    return bytes;
  };
  EXPECT_EQ(read(*whole.body), older);
  EXPECT_EQ(read(*tail.body), older.substr(700));
  EXPECT_EQ(read(*store.respond(get(key(1) + ".mp4")).body), newer);
}

TEST(LocalVideos, ServingRefreshesTheDateAtMostHourly) {
  async::ManualClock clock;
  async::ScopedClock installed(clock);
  testsupport::TempDir folder;
  fs::path video = folder.path() / (key(1) + ".mp4");
  testsupport::writeFile(video, "0123456789");
  LocalVideos store(folder.path());
  auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
  auto recent = [&] {
    return fs::last_write_time(video) > fs::file_time_type::clock::now() - std::chrono::hours(1);
  };

  fs::last_write_time(video, longAgo);
  auto answer = store.respond(get(key(1) + ".mp4", "HEAD", "bytes=50-"));
  EXPECT_EQ(answer.status, 416);
  EXPECT_TRUE(recent());

  fs::last_write_time(video, longAgo);
  clock.advance(std::chrono::minutes(59));
  EXPECT_EQ(store.respond(get(key(1) + ".mp4", "GET", "bytes=2-3")).status, 206);
  EXPECT_FALSE(recent());

  clock.advance(std::chrono::minutes(2));
  EXPECT_EQ(store.respond(get(key(1) + ".mp4")).status, 200);
  EXPECT_TRUE(recent());
}

TEST(LocalVideos, PlayerScriptDefinesTheLocalObjectOnlyWithARenderLimit) {
  testsupport::TempDir folder;
  LocalVideos store(folder.path());
  EXPECT_EQ(store.playerScript(), "");

  store.setRenderMax(1080);
  EXPECT_EQ(store.playerScript(),
            "window.QUORVELLocal = { id: '" + store.helperID() + "', max: 1080, videos: {} };");

  testsupport::writeFile(folder.path() / (key(1) + ".teil"), "video");
  store.commit(key(1), std::nullopt);
  store.setRenderMax(2160);
  EXPECT_EQ(store.playerScript(), "window.QUORVELLocal = { id: '" + store.helperID() +
                                      "', max: 2160, videos: {\"" + key(1) + "\":\"" +
                                      store.webBase() + key(1) + ".mp4\"} };");
  // "http://127.0.0.1:PORT/TOKEN/"
  std::string base = store.webBase();
  const std::string_view origin = "http://127.0.0.1:";
  ASSERT_EQ(base.substr(0, origin.size()), origin);
  auto slash = base.find('/', origin.size());
  ASSERT_NE(slash, std::string::npos);
  EXPECT_GT(std::stoi(base.substr(origin.size(), slash - origin.size())), 0);
  EXPECT_TRUE(hexDigits(base.substr(slash + 1, 32), 32));
  EXPECT_EQ(base.substr(slash + 33), "/");
}

}  // namespace
