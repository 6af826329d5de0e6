#include <ctime>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "async/Clock.h"
#include "async/Runtime.h"
#include "core/Log.h"
#include "support/TempDir.h"

namespace {

using core::Log;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

std::string stamp(std::chrono::system_clock::time_point time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

TEST(Log, KeepsTheLatest300EntriesAndNeverReusesNumbers) {
  TempDir dir;
  Log log(dir.path());
  for (int i = 1; i <= 301; ++i) log.info("Eintrag " + std::to_string(i));
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 300u);
  EXPECT_EQ(entries.front().id, 2);
  EXPECT_EQ(entries.front().text, "Eintrag 2");
  EXPECT_EQ(entries.back().id, 301);

  log.warn("danach");
  entries = log.entries();
  ASSERT_EQ(entries.size(), 300u);
  EXPECT_EQ(entries.front().id, 3);
  EXPECT_EQ(entries.back().id, 302);
  EXPECT_EQ(entries.back().level, Log::Level::warn);
}

TEST(Log, WritesOneLinePerEntryInAFreshFolderReadableByTheUserOnly) {
  TempDir dir;
  auto folder = dir / "neu" / "QUORVEL Vistaro";
  Log log(folder);
  log.info("Anwendung gestartet · Version 1.0");
  log.warn("Netz weg");
  log.error("Zeile eins\nZeile zwei");
  ASSERT_TRUE(log.flush(std::chrono::seconds(5)));

  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(log.fileURL(), folder / "vistaro.log");
  EXPECT_EQ(readFile(log.fileURL()),
            stamp(entries[0].time) + " INFO Anwendung gestartet · Version 1.0\n" +
                stamp(entries[1].time) + " WARN Netz weg\n" + stamp(entries[2].time) +
                " FEHLER Zeile eins\nZeile zwei\n");
  EXPECT_EQ(entries[2].text, "Zeile eins\nZeile zwei");
  EXPECT_TRUE(
      std::regex_match(stamp(entries[0].time), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

  struct stat info {};
  ASSERT_EQ(stat(log.fileURL().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Log, RotatesOnlyAboveOneMillionBytes) {
  struct Case {
    std::uintmax_t size;
    bool rotates;
  };
  for (auto c : {Case{1'000'000, false}, Case{1'000'001, true}}) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    std::string big(c.size, 'x');
    writeFile(dir / "vistaro.log", big);
    writeFile(dir / "vistaro.alt.log", "älter\n");
    Log log(dir.path());
    log.info("neu");
    ASSERT_TRUE(log.flush(std::chrono::seconds(5)));
    auto line = stamp(log.entries().back().time) + " INFO neu\n";
    if (c.rotates) {
      EXPECT_EQ(readFile(dir / "vistaro.alt.log"), big);
      EXPECT_EQ(readFile(dir / "vistaro.log"), line);
    } else {
      EXPECT_EQ(readFile(dir / "vistaro.alt.log"), "älter\n");
      EXPECT_EQ(fs::file_size(dir / "vistaro.log"), c.size + line.size());
    }
  }
}

TEST(Log, KeepsEntriesInMemoryWhenTheFileCannotBeWritten) {
  TempDir dir;
  fs::create_directories(dir / "vistaro.log");  // a folder where the file should be
  Log log(dir.path());
  log.error("trotzdem da");
  ASSERT_TRUE(log.flush(std::chrono::seconds(5)));
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].text, "trotzdem da");
}

TEST(Log, CallsOnChangeOnTheMainLoopOncePerLaterEntry) {
  TempDir dir;
  Log log(dir.path());
  log.info("vorher 1");
  log.info("vorher 2");
  ASSERT_TRUE(log.flush(std::chrono::seconds(5)));
  async::drainMainLoop();

  int calls = 0;
  std::size_t seen = 0;
  bool onMain = true;
  log.setOnChange([&] {
    ++calls;
    onMain = onMain && async::onMainThread();
    seen = log.entries().size();
  });
  std::thread other([&] {
    for (int i = 0; i < 3; ++i) log.info("von anderswo");
  });
  other.join();
  ASSERT_TRUE(log.flush(std::chrono::seconds(5)));
  EXPECT_EQ(calls, 0);  // nothing runs before the main loop does
  async::drainMainLoop();
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(seen, 5u);
}

TEST(Log, FlushWaitsForEntriesFromEveryThreadInCallOrderPerThread) {
  TempDir dir;
  {
    Log log(dir.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 200; ++i) log.info("t" + std::to_string(t) + " " + std::to_string(i));
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(log.flush(std::chrono::seconds(5)));
    auto text = readFile(log.fileURL());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 800);
    for (int t = 0; t < 4; ++t) {
      auto prefix = " INFO t" + std::to_string(t) + " ";
      std::size_t last = 0;
      for (int i = 0; i < 200; ++i) {
        auto at = text.find(prefix + std::to_string(i) + "\n");
        ASSERT_NE(at, std::string::npos);
        EXPECT_GT(at, last);
        last = at;
      }
    }
  }
  async::drainMainLoop();  // the posted change notices find the log gone and do nothing
}

TEST(Log, LevelsReadOnlyTheirOwnTexts) {
  EXPECT_EQ(core::levelFromText("INFO"), Log::Level::info);
  EXPECT_EQ(core::levelFromText("WARN"), Log::Level::warn);
  EXPECT_EQ(core::levelFromText("FEHLER"), Log::Level::error);
  for (auto text : {"info", "ERROR", "", "FEHLER "})
    EXPECT_EQ(core::levelFromText(text), std::nullopt);
  EXPECT_EQ(core::levelText(Log::Level::error), "FEHLER");
}

}  // namespace
