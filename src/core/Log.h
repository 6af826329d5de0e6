#pragma once

// core: the lower half of the application core: log, configuration, keychain items and PIN,
// load sampler, displays and the identify overlay. Includes platform/ (with http and x11)
// and async/ only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace core {

// The one process-wide log: the latest 300 entries in memory and every entry as one line in
// "vistaro.log" in the application folder, rotated to "vistaro.alt.log" above 1,000,000 bytes.
// `log` may be called from any thread and never blocks: it keeps the entry in memory and hands
// the line to the log's own writer thread, in call order per calling thread. File failures are
// ignored. The writer's queue is bounded: in a burst that the disk cannot keep up with, lines
// are left out of the file (never out of memory) and one line in the file says how many.
class Log {
 public:
  enum class Level { info, warn, error };

  struct Entry {
    std::int64_t id = 0;
    std::chrono::system_clock::time_point time;
    Level level = Level::info;
    std::string text;
    bool operator==(const Entry&) const = default;
  };

  static constexpr std::size_t kLimit = 300;
  static constexpr std::uintmax_t kMaxBytes = 1'000'000;
  // Lines waiting for the writer, at most; beyond either bound a line is left out of the file.
  static constexpr std::size_t kQueueLimit = 10'000;
  static constexpr std::size_t kQueueBytes = 8 * 1024 * 1024;

  // The single instance, created on first use with the application folder. It is never
  // destroyed, so threads that still log while the process exits do no harm.
  static Log& shared();

  // A log writing into `folder` (created if missing). The program uses `shared()`.
  explicit Log(const std::filesystem::path& folder);
  // Shuts down with a bound of two seconds (see `shutdown`).
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void log(Level level, std::string text);
  void info(std::string text) { log(Level::info, std::move(text)); }
  void warn(std::string text) { log(Level::warn, std::move(text)); }
  void error(std::string text) { log(Level::error, std::move(text)); }

  // A copy of the entries kept, oldest first, including everything logged before the call.
  // Never waits for the file.
  std::vector<Entry> entries() const;

  // Called on the main loop after new entries were stored, once for all entries stored
  // before it runs. Main thread.
  void setOnChange(std::function<void()> onChange);

  const std::filesystem::path& fileURL() const { return fileURL_; }

  // Waits until every line logged so far is in the file, at most `timeout`.
  bool flush(std::chrono::milliseconds timeout);

  // Ends the writer on exit: waits for the lines logged so far at most `timeout`, then drops
  // what is still queued (one last line says how many, if the file takes it) and returns
  // without waiting on storage that hangs. Entries logged afterwards are ignored.
  void shutdown(std::chrono::milliseconds timeout);

 private:
  struct Shared;
  struct ChangeHandler {
    std::function<void()> fn;
  };

  static void run(std::shared_ptr<Shared> state);

  std::filesystem::path fileURL_;
  // Everything the writer thread touches; it keeps the state alive when a hung disk makes
  // `shutdown` leave it behind.
  std::shared_ptr<Shared> shared_;
  // Set on the main thread; the posted notices hold it weakly.
  std::shared_ptr<ChangeHandler> onChange_ = std::make_shared<ChangeHandler>();
  std::thread worker_;
};

std::string_view levelText(Log::Level level);
std::optional<Log::Level> levelFromText(std::string_view text);

// Shorthands for the shared log.
void logInfo(std::string text);
void logWarn(std::string text);
void logError(std::string text);

// Sends every later entry of the shorthands to `sink` instead of the shared log. A helper
// process hands its lines this way to the program that started it, which keeps the log file
// (two processes writing and rotating one file would race). Set once, first thing in main.
void divertLog(std::function<void(Log::Level, std::string)> sink);

}  // namespace core
