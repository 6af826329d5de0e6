/*
 * Follows log entries from the list in memory to the file that a writer thread fills. A typical
 * test logs, waits with flush until the writer has caught up, and only then reads the file, while
 * the entries themselves can be read at once. Storage trouble is real rather than simulated: a
 * named pipe without a reader hangs the writer, a folder in the file's place makes opening fail,
 * and a file size limit cuts a write short. Change notices run on the main loop, which the tests
 * drive by hand with drainMainLoop.
 */
#include <atomic>
#include <csignal>
#include <ctime>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "async/Clock.h"
#include "async/Runtime.h"
#include "core/Log.h"
#include "core/LogText.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using core::Log;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

// Formats a time the way the log file does, in local time, so expected lines can be built from an
// entry's own time. The 19 characters and their terminator fit the buffer.
std::string stamp(std::chrono::system_clock::time_point time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

TEST(Log, TheShorthandsGoToADiversionWithTheirLevelsFromEveryThread) {
  std::mutex lock;
  std::vector<std::pair<Log::Level, std::string>> seen;
  // The diversion is called on whichever thread logs, hence the mutex around the list.
  core::divertLog([&](Log::Level level, std::string text) {
    std::lock_guard guard(lock);
    seen.emplace_back(level, std::move(text));
  });
  core::logInfo("eins");
  core::logWarn("zwei");
  std::thread([] { core::logError("drei"); }).join();
  // Ends the diversion before the locals it refers to go out of scope; a later log call would
  // otherwise write into a dead vector.
  core::divertLog({});
  const std::vector<std::pair<Log::Level, std::string>> expected{
      {Log::Level::info, "eins"}, {Log::Level::warn, "zwei"}, {Log::Level::error, "drei"}};
  EXPECT_EQ(seen, expected);
}

TEST(Log, KeepsTheLatest300EntriesAndNeverReusesNumbers) {
  TempDir dir;
  Log log(dir.path());
  // One more than the list holds: entry 1 drops out and numbers 2 to 301 remain.
  for (int i = 1; i <= 301; ++i) log.info("Eintrag " + std::to_string(i));
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 300u);
  EXPECT_EQ(entries.front().id, 2);
  EXPECT_EQ(entries.front().text, "Eintrag 2");
  EXPECT_EQ(entries.back().id, 301);

  // Entry 302 pushes out number 2. Numbering goes on from the last number, not from the size of
  // the list.
  log.warn("danach");
  entries = log.entries();
  ASSERT_EQ(entries.size(), 300u);
  EXPECT_EQ(entries.front().id, 3);
  EXPECT_EQ(entries.back().id, 302);
  EXPECT_EQ(entries.back().level, Log::Level::warn);
}

TEST(Log, WritesOneLinePerEntryInAFreshFolderReadableByTheUserOnly) {
  TempDir dir;
  // Neither level of this path exists yet, so the log has to create both folders.
  auto folder = dir / "neu" / "QUORVEL Vistaro";
  Log log(folder);
  log.info("Anwendung gestartet · Version 1.0");
  log.warn("Netz weg");
  log.error("Zeile eins\nZeile zwei");
  // The file is written on another thread; without this wait it could still lack lines.
  ASSERT_TRUE(log.flush(testsupport::kPatience));

  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(log.fileURL(), folder / "vistaro.log");
  // A line feed inside a text goes into the file unchanged, so the second line of the last entry
  // stands there without date or level.
  EXPECT_EQ(readFile(log.fileURL()),
            stamp(entries[0].time) + " INFO Anwendung gestartet · Version 1.0\n" +
                stamp(entries[1].time) + " WARN Netz weg\n" + stamp(entries[2].time) +
                " FEHLER Zeile eins\nZeile zwei\n");
  EXPECT_EQ(entries[2].text, "Zeile eins\nZeile zwei");
  EXPECT_TRUE(
      std::regex_match(stamp(entries[0].time), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

  struct stat info {};
  ASSERT_EQ(stat(log.fileURL().c_str(), &info), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Log, RotatesOnlyAboveOneMillionBytes) {
  struct Case {
    std::uintmax_t size;
    bool rotates;
  };
  // The size before the write decides. At exactly 1,000,000 bytes the new line is still appended,
  // although it takes the file over the limit; one byte more and the file is moved aside first.
  for (auto c : {Case{1'000'000, false}, Case{1'000'001, true}}) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    std::string big(c.size, 'x');
    writeFile(dir / "vistaro.log", big);
    writeFile(dir / "vistaro.alt.log", "älter\n");
    Log log(dir.path());
    log.info("neu");
    ASSERT_TRUE(log.flush(testsupport::kPatience));
    auto line = stamp(log.entries().back().time) + " INFO neu\n";
    if (c.rotates) {
      // The full file takes the place of the older one, whose content is gone: there is one
      // generation of old log, not a growing series.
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
  // A line that could not be written still counts as dealt with, so flush returns true instead of
  // waiting for a file that never opens.
  ASSERT_TRUE(log.flush(testsupport::kPatience));
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].text, "trotzdem da");
}

TEST(Log, CallsOnChangeOnTheMainLoopOncePerLaterEntry) {
  TempDir dir;
  Log log(dir.path());
  log.info("vorher 1");
  log.info("vorher 2");
  ASSERT_TRUE(log.flush(testsupport::kPatience));
  // Clears notices left from the two entries above, so they cannot be counted once the handler is
  // set.
  async::drainMainLoop();

  int calls = 0;
  std::size_t seen = 0;
  bool onMain = true;
  // The handler runs inside drainMainLoop on this thread, so the plain counters need no lock even
  // though another thread does the logging.
  log.setOnChange([&] {
    ++calls;
    onMain = onMain && async::onMainThread();
    seen = log.entries().size();
  });
  std::thread other([&] {
    for (int i = 0; i < 3; ++i) log.info("von anderswo");
  });
  other.join();
  ASSERT_TRUE(log.flush(testsupport::kPatience));
  EXPECT_EQ(calls, 0);  // nothing runs before the main loop does
  async::drainMainLoop();
  // One notice covers the whole burst; the handler sees every entry.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onMain);
  // Two entries from before the handler was set plus three from the other thread.
  EXPECT_EQ(seen, 5u);

  // Once a notice has been delivered, the next entry posts a new one: calls goes from 1 to 2 and
  // seen from 5 to 6.
  log.warn("später");
  async::drainMainLoop();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(seen, 6u);
}

TEST(Log, FlushWaitsForEntriesFromEveryThreadInCallOrderPerThread) {
  TempDir dir;
  {
    // The inner scope destroys the log before the main loop is drained at the end, while its
    // notices are still waiting there.
    Log log(dir.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 200; ++i) log.info("t" + std::to_string(t) + " " + std::to_string(i));
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(log.flush(testsupport::kPatience));
    auto text = readFile(log.fileURL());
    // 4 threads with 200 lines each. The file holds all 800, although the list in memory stops at
    // 300.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 800);
    for (int t = 0; t < 4; ++t) {
      auto prefix = " INFO t" + std::to_string(t) + " ";
      std::size_t last = 0;
      for (int i = 0; i < 200; ++i) {
        // The line feed belongs to the search text: without it "1" would also be found in "10" or
        // "100". Positions must rise within one thread; how the threads interleave is left open.
        auto at = text.find(prefix + std::to_string(i) + "\n");
        ASSERT_NE(at, std::string::npos);
        EXPECT_GT(at, last);
        last = at;
      }
    }
  }
  async::drainMainLoop();  // the posted change notices find the log gone and do nothing
}

// A log file that is a named pipe nobody reads: the writer thread hangs in open() as it would
// on storage that does not answer, until `drain` opens the other end and reads it.
class HungFile {
 public:
  // Create this before the Log: mkfifo fails if something already exists at the path, and the
  // writer must meet the pipe when it first opens the file.
  explicit HungFile(const fs::path& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  }

  // Everything the writer writes until it closes the file (its thread ended).
  std::string drain() {
    // O_NONBLOCK lets this open return without a writer, and lets the read below return when there
    // is nothing to fetch, so the deadline can be checked.
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string text;
    char buffer[65536];
    auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      auto n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, std::size_t(n));
        continue;
      }
      // A read of 0 also occurs before the writer has opened its end. Only after some text has
      // arrived does it mean the end; until then the loop keeps polling. After the deadline
      // whatever was read is returned.
      if (n == 0 && !text.empty()) break;  // the writer closed its end
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
    return text;
  }

 private:
  fs::path path_;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Log, EntriesAreThereAtOnceWhileTheFileHangs) {
  TempDir dir;
  HungFile file(dir / "vistaro.log");
  Log log(dir.path());
  for (int i = 1; i <= 5; ++i) log.info("Eintrag " + std::to_string(i));

  auto start = std::chrono::steady_clock::now();
  auto entries = log.entries();
  EXPECT_LT(secondsSince(start), 0.5);  // does not wait for the writer
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries.back().text, "Eintrag 5");
  // The writer is stuck in open(), so the 50 ms pass and flush reports that it gave up.
  EXPECT_FALSE(log.flush(std::chrono::milliseconds(50)));

  // Without any time to wait, the lines still queued are given up. The writer thread itself stays
  // stuck until drain opens the other end.
  log.shutdown(std::chrono::milliseconds(0));
  auto text = file.drain();
  EXPECT_NE(text.find(" INFO Eintrag 1\n"), std::string::npos);
  EXPECT_EQ(text.find("Eintrag 2"), std::string::npos);
  // Entry 1 was already with the writer and reaches the file; the other 5 - 1 = 4 are only
  // counted.
  EXPECT_NE(text.find(" WARN Protokoll: 4 Einträge beim Beenden nicht mehr in die Datei "
                      "geschrieben\n"),
            std::string::npos);
}

TEST(Log, AFullQueueLeavesLinesOutOfTheFileAndSaysHowMany) {
  TempDir dir;
  HungFile file(dir / "vistaro.log");
  Log log(dir.path());
  log.info("erster");  // the writer takes it and hangs on the file
  // Time for the writer to take "erster" off the queue. If it does not manage that, one more line
  // of the burst is left out, which the check below allows.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (std::size_t i = 0; i < Log::kQueueLimit + 7; ++i) log.info("Flut " + std::to_string(i));
  // The list in memory does not depend on the queue: it has the newest line even though the file
  // will lack it.
  EXPECT_EQ(log.entries().back().text, "Flut " + std::to_string(Log::kQueueLimit + 6));

  std::string text;
  // Reading needs its own thread. Flush waits for the writer and the writer waits for the pipe, so
  // draining on this thread after the flush would leave both stuck until the patience runs out.
  std::thread reader([&] { text = file.drain(); });
  EXPECT_TRUE(log.flush(testsupport::kPatience));
  // Ends the writer, which closes the pipe; that is how drain knows it is done. The text may be
  // read only after the join.
  log.shutdown(std::chrono::seconds(1));
  reader.join();
  // The queue took the first lines of the burst (one less if "erster" was still in it) and
  // left out the rest; the last line says how many.
  std::smatch notice;
  ASSERT_TRUE(std::regex_search(text, notice,
                                std::regex(" WARN Protokoll: (\\d+) Einträge in der Datei "
                                           "ausgelassen, weil zu viele auf einmal kamen\n$")))
      << text.substr(text.size() - std::min<std::size_t>(text.size(), 300));
  auto leftOut = std::stoul(notice[1]);
  EXPECT_TRUE(leftOut == 7 || leftOut == 8) << leftOut;
  // The burst is numbered from 0, so the last line kept is kept - 1. With 7 left out, kept equals
  // kQueueLimit and the file ends the burst at kQueueLimit - 1.
  auto kept = Log::kQueueLimit + 7 - leftOut;
  EXPECT_NE(text.find(" INFO Flut " + std::to_string(kept - 1) + "\n"), std::string::npos);
  EXPECT_EQ(text.find(" INFO Flut " + std::to_string(kept) + "\n"), std::string::npos);
}

// Eight threads log without pause, as in a burst of errors.
class Flood {
 public:
  // The threads hold a reference to the log, so the log has to outlive this object.
  explicit Flood(Log& log) {
    for (int t = 0; t < 8; ++t) {
      threads_.emplace_back([this, &log, t] {
        for (int i = 0; !stop_; ++i)
          log.error("Faden " + std::to_string(t) + " Nr. " + std::to_string(i));
      });
    }
  }
  // The flag must be set before joining, or the loops would never end and the join would wait
  // forever.
  ~Flood() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST(Log, ShutdownIsBoundedWhileThreadsKeepLogging) {
  struct Case {
    const char* what;
    bool hung;
  };
  for (auto c : {Case{"Datei", false}, Case{"hängender Speicher", true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::optional<HungFile> hung;
    if (c.hung) hung.emplace(dir / "vistaro.log");
    Log log(dir.path());
    {
      // The flood lasts until the closing brace, beyond the shutdown call. New entries keep
      // arriving while shutdown waits, so waiting for an empty queue alone might not end.
      Flood flood(log);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      auto start = std::chrono::steady_clock::now();
      log.shutdown(std::chrono::milliseconds(500));
      // The limit given is 0.5 s; the rest is slack for a busy machine.
      EXPECT_LT(secondsSince(start), 2.0);
    }
    // In the hanging case the writer is still stuck when shutdown has returned; drain lets it
    // write its last lines.
    auto text = c.hung ? hung->drain() : readFile(log.fileURL());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    if (c.hung) {
      // Searching from size - 2 skips the final line feed and finds the one before the last line.
      // With a single line rfind gives npos, and npos + 1 is 0, the start of the text.
      auto last = text.substr(text.rfind('\n', text.size() - 2) + 1);
      EXPECT_NE(last.find(" WARN Protokoll: "), std::string::npos) << last;
      EXPECT_NE(last.find(" Einträge beim Beenden nicht mehr in die Datei geschrieben"),
                std::string::npos)
          << last;
    }
  }
}

TEST(Log, AFullDiskCutsNoLineInHalf) {
  TempDir dir;
  Log log(dir.path());
  log.info("vorher");
  ASSERT_TRUE(log.flush(testsupport::kPatience));
  auto before = fs::file_size(log.fileURL());

  // The file may grow by 10 more bytes: the next line is cut short, as on a full disk.
  auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  // With the signal ignored, a write beyond the limit comes back short or fails with EFBIG instead
  // of ending the process.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tight = saved;
  // The limit applies to the size of the whole file, so the present size is added. Only the soft
  // limit changes, which an ordinary process may raise again.
  tight.rlim_cur = before + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  log.info("diese Zeile passt nicht mehr ganz auf die Platte");
  bool flushed = log.flush(testsupport::kPatience);
  // Both settings hold for the whole process, so they are put back before the next assertion can
  // leave the test.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldSignal);
  ASSERT_TRUE(flushed);

  log.info("danach");
  ASSERT_TRUE(log.flush(testsupport::kPatience));
  auto text = readFile(log.fileURL());
  // Every line whole: date, level, text, line feed.
  std::regex lines(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (INFO|WARN|FEHLER) [^\n]*\n)+)");
  // The 10 bytes that fit are just the date of the cut line. Had they stayed, the line "danach"
  // would follow them directly and the pattern would not match.
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
  EXPECT_NE(text.find(" INFO vorher\n"), std::string::npos);
  EXPECT_NE(text.find(" INFO danach\n"), std::string::npos);
  // The line that did not fit on disk is still in memory.
  EXPECT_EQ(log.entries().size(), 3u);
}

TEST(Log, LevelsReadOnlyTheirOwnTexts) {
  EXPECT_EQ(core::levelFromText("INFO"), Log::Level::info);
  EXPECT_EQ(core::levelFromText("WARN"), Log::Level::warn);
  EXPECT_EQ(core::levelFromText("FEHLER"), Log::Level::error);
  // Texts are compared exactly: no other case, no English name, no trailing space.
  for (auto text : {"info", "ERROR", "", "FEHLER "})
    EXPECT_EQ(core::levelFromText(text), std::nullopt);
  EXPECT_EQ(core::levelText(Log::Level::error), "FEHLER");
}

TEST(LogText, OutsideTextIsMadeValidAndCutByCharacters) {
  struct Row {
    std::string_view text;
    std::size_t count;
    std::string valid;
    std::string first;
  };
  // The count is in characters, not bytes: three of "äöü-Rest" are six bytes. Each broken byte
  // becomes one replacement character, which counts as one, and a count beyond the end gives the
  // whole text.
  const Row rows[] = {
      {"abc", 2, "abc", "ab"},
      {"äöü-Rest", 3, "äöü-Rest", "äöü"},
      {"a\xff"
       "b",
       2,
       "a\uFFFD"
       "b",
       "a\uFFFD"},
      {"\xc3", 5, "\uFFFD", "\uFFFD"},
      {"", 4, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    EXPECT_EQ(core::validUtf8(row.text), row.valid);
    EXPECT_EQ(core::firstCharacters(row.text, row.count), row.first);
  }
}

}  // namespace
