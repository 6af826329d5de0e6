#pragma once

// core: the lower half of the application core: log, configuration, keychain items and PIN,
// load sampler, displays and the identify overlay. Includes platform/ and async/ only.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace core {

// The one process-wide log: the latest 300 entries in memory and every entry as one line in
// "vistaro.log" in the application folder, rotated to "vistaro.alt.log" above 1,000,000 bytes.
// `log` may be called from any thread and never blocks; formatting and file work happen on
// the log's own worker thread, in call order per calling thread. File failures are ignored.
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

  // The single instance, created on first use with the application folder.
  static Log& shared();

  // A log writing into `folder` (created if missing). The program uses `shared()`.
  explicit Log(const std::filesystem::path& folder);
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void log(Level level, std::string text);
  void info(std::string text) { log(Level::info, std::move(text)); }
  void warn(std::string text) { log(Level::warn, std::move(text)); }
  void error(std::string text) { log(Level::error, std::move(text)); }

  // A copy of the entries kept, oldest first, including everything logged before the call.
  // Must not be called from the log's own thread (it is not reachable from outside anyway).
  std::vector<Entry> entries();

  // Called on the main loop once per stored entry, after it was stored. Main thread.
  void setOnChange(std::function<void()> onChange);

  const std::filesystem::path& fileURL() const { return fileURL_; }

  // Waits until every entry logged so far is in the file, at most `timeout`. Used on exit and
  // on SIGTERM, so the last lines before a shutdown are not lost.
  bool flush(std::chrono::milliseconds timeout);

 private:
  struct Pending {
    std::chrono::system_clock::time_point time;
    Level level;
    std::string text;
  };
  struct ChangeHandler {
    std::function<void()> fn;
  };

  void run();
  void store(Pending p);
  void writeLine(const std::string& line);

  std::filesystem::path fileURL_;
  std::filesystem::path rotatedURL_;

  // Waits until every entry handed in before the call is stored and written.
  bool waitFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout);

  // shared, guarded by mutex_
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Pending> queue_;
  // Entries handed to `log` and entries stored and written so far. Waiting for a number
  // rather than an empty queue keeps readers from starving while other threads log.
  std::uint64_t submitted_ = 0;
  std::uint64_t finished_ = 0;
  int waiters_ = 0;
  bool stopping_ = false;
  std::vector<Entry> entries_;
  std::int64_t counter_ = 0;

  // main thread only
  std::shared_ptr<ChangeHandler> onChange_ = std::make_shared<ChangeHandler>();

  std::thread worker_;
};

std::string_view levelText(Log::Level level);
std::optional<Log::Level> levelFromText(std::string_view text);

// Shorthands for the shared log.
inline void logInfo(std::string text) { Log::shared().info(std::move(text)); }
inline void logWarn(std::string text) { Log::shared().warn(std::move(text)); }
inline void logError(std::string text) { Log::shared().error(std::move(text)); }

}  // namespace core
