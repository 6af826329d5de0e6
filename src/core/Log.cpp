#include "core/Log.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "async/Runtime.h"
#include "platform/AppPaths.h"
#include "platform/UniqueFd.h"

namespace core {

namespace fs = std::filesystem;

std::string_view levelText(Log::Level level) {
  switch (level) {
    case Log::Level::info:
      return "INFO";
    case Log::Level::warn:
      return "WARN";
    case Log::Level::error:
      return "FEHLER";
  }
  return "INFO";
}

std::optional<Log::Level> levelFromText(std::string_view text) {
  if (text == "INFO") return Log::Level::info;
  if (text == "WARN") return Log::Level::warn;
  if (text == "FEHLER") return Log::Level::error;
  return std::nullopt;
}

namespace {

struct Pending {
  std::chrono::system_clock::time_point time;
  Log::Level level;
  std::string text;
};

// The log file as the writer thread sees it: kept open between lines, reopened after a
// rotation, after an error and when someone else moved or removed it. Lines are collected and
// written in one call; a line reaches the file whole or not at all.
class LineWriter {
 public:
  LineWriter(fs::path file, fs::path rotated)
      : file_(std::move(file)), rotated_(std::move(rotated)) {}

  // At the start of each batch: notices a file that was moved, removed or cut by others.
  void refresh() {
    if (!fd_) return;
    struct stat onDisk {};
    struct stat held {};
    if (::stat(file_.c_str(), &onDisk) != 0 || ::fstat(fd_.get(), &held) != 0 ||
        onDisk.st_ino != held.st_ino || onDisk.st_dev != held.st_dev) {
      fd_.reset();
      return;
    }
    size_ = std::uintmax_t(held.st_size);
  }

  void add(std::chrono::system_clock::time_point time, Log::Level level, std::string_view text) {
    if (!fd_ && !open()) return;  // the entry stays in memory all the same
    // The size before the line decides; a file of exactly the limit still takes one more.
    if (size_ + buffer_.size() > Log::kMaxBytes) {
      write();
      rotate();
      if (!open()) return;
    }
    buffer_.append(stampOf(time)).append(" ").append(levelText(level)).append(" ");
    buffer_.append(text).append("\n");
    ends_.push_back(buffer_.size());
    if (buffer_.size() >= kBufferBytes) write();
  }

  void write() {
    if (buffer_.empty()) return;
    if (fd_ && cutLine_ && writeSome("\n", 1) == 1) {
      cutLine_ = false;
      ++size_;
    }
    if (!fd_ || cutLine_) {
      clear();
      return;
    }
    std::size_t written = writeSome(buffer_.data(), buffer_.size());
    if (written < buffer_.size()) {
      // A full disk or a storage error: keep only the whole lines, so a line written after
      // space returns does not continue a cut one.
      std::size_t whole = 0;
      for (auto end : ends_) {
        if (end > written) break;
        whole = end;
      }
      if (whole != written && ::ftruncate(fd_.get(), off_t(size_ + whole)) != 0) {
        cutLine_ = true;  // the next write starts on a fresh line
        whole = written;
      }
      written = whole;
      fd_.reset();  // reopened for the next line
    }
    size_ += written;
    clear();
  }

 private:
  static constexpr std::size_t kBufferBytes = 256 * 1024;

  bool open() {
    // The log may hold account names and addresses: readable by the user only.
    fd_ =
        platform::UniqueFd(::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    struct stat held {};
    if (!fd_ || ::fstat(fd_.get(), &held) != 0) {
      fd_.reset();
      return false;
    }
    size_ = std::uintmax_t(held.st_size);
    return true;
  }

  void rotate() {
    fd_.reset();
    std::error_code ignored;
    fs::remove(rotated_, ignored);
    fs::rename(file_, rotated_, ignored);
  }

  // Writes as much as the file takes; stops at the first error.
  std::size_t writeSome(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      auto n = ::write(fd_.get(), data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += std::size_t(n);
    }
    return done;
  }

  void clear() {
    buffer_.clear();
    ends_.clear();
  }

  // "yyyy-MM-dd HH:mm:ss" in local time; one conversion per second of log time.
  const std::string& stampOf(std::chrono::system_clock::time_point time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    if (t != stampTime_ || stamp_.empty()) {
      std::tm local{};
      localtime_r(&t, &local);
      char text[32];
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
      stamp_ = text;
      stampTime_ = t;
    }
    return stamp_;
  }

  fs::path file_;
  fs::path rotated_;
  platform::UniqueFd fd_;
  std::uintmax_t size_ = 0;  // of the open file
  bool cutLine_ = false;     // the file ends in a cut line that could not be removed
  std::string buffer_;
  std::vector<std::size_t> ends_;  // where each line in `buffer_` ends
  std::string stamp_;
  std::time_t stampTime_ = 0;
};

}  // namespace

struct Log::Shared {
  fs::path fileURL;
  fs::path rotatedURL;

  // shared, guarded by mutex
  mutable std::mutex mutex;
  std::condition_variable wake;  // the writer: lines or the stop
  std::condition_variable done;  // flush and shutdown: lines written, writer ended
  std::deque<Entry> entries;
  std::int64_t counter = 0;
  std::vector<Pending> queue;
  std::size_t queuedBytes = 0;
  // Lines handed to the writer and lines it has finished (written or dropped). Waiting for a
  // number rather than an empty queue keeps flush from starving while other threads log.
  std::uint64_t submitted = 0;
  std::uint64_t finished = 0;
  std::uint64_t leftOut = 0;  // lines refused by the full queue, not yet reported in the file
  int waiters = 0;
  bool stopping = false;
  bool ended = false;

  std::atomic<bool> stopNow{false};        // read by the writer between lines
  std::atomic<bool> listening{false};      // an onChange handler is set
  std::atomic<bool> noticePending{false};  // a change notice is queued on the main loop

  bool waitFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout) {
    auto target = submitted;
    ++waiters;
    bool reached = done.wait_for(lock, timeout, [&] { return finished >= target; });
    --waiters;
    return reached;
  }
};

Log& Log::shared() {
  static Log* instance = std::make_unique<Log>(platform::appFolder()).release();
  return *instance;
}

Log::Log(const fs::path& folder)
    : fileURL_(folder / "vistaro.log"), shared_(std::make_shared<Shared>()) {
  shared_->fileURL = fileURL_;
  shared_->rotatedURL = folder / "vistaro.alt.log";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  worker_ = std::thread(&Log::run, shared_);
}

Log::~Log() { shutdown(std::chrono::seconds(2)); }

void Log::log(Level level, std::string text) {
  auto now = std::chrono::system_clock::now();
  auto& s = *shared_;
  bool wake = false;
  // Copies are made and old entries freed outside the lock, which every thread takes.
  Entry entry{0, now, level, text};
  Entry trimmed;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopping) return;
    entry.id = ++s.counter;
    s.entries.push_back(std::move(entry));
    if (s.entries.size() > kLimit) {
      trimmed = std::move(s.entries.front());
      s.entries.pop_front();
    }
    if (s.queue.size() < kQueueLimit && s.queuedBytes + text.size() <= kQueueBytes) {
      wake = s.queue.empty();
      s.queuedBytes += text.size();
      s.queue.push_back({now, level, std::move(text)});
      ++s.submitted;
    } else {
      ++s.leftOut;
    }
  }
  if (wake) s.wake.notify_one();
  // One notice covers every entry stored before it runs, so a burst does not flood the main
  // loop; with nobody listening there is nothing to post.
  if (s.listening.load(std::memory_order_relaxed) && !s.noticePending.exchange(true)) {
    std::weak_ptr<ChangeHandler> handler = onChange_;
    std::weak_ptr<Shared> state = shared_;
    async::post([handler, state] {
      if (auto st = state.lock()) st->noticePending = false;
      if (auto h = handler.lock(); h && h->fn) h->fn();
    });
  }
}

std::vector<Log::Entry> Log::entries() const {
  std::lock_guard lock(shared_->mutex);
  return {shared_->entries.begin(), shared_->entries.end()};
}

void Log::setOnChange(std::function<void()> onChange) {
  async::assertMainThread();
  shared_->listening = bool(onChange);
  onChange_->fn = std::move(onChange);
}

bool Log::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->waitFor(lock, timeout);
}

void Log::shutdown(std::chrono::milliseconds timeout) {
  if (!worker_.joinable()) return;
  auto& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.waitFor(lock, timeout);
  s.stopping = true;
  s.stopNow = true;
  s.wake.notify_one();
  // Time enough to write the last line; a disk that hangs is not waited for.
  bool ended = s.done.wait_for(lock, std::chrono::milliseconds(200), [&] { return s.ended; });
  lock.unlock();
  if (ended) {
    worker_.join();
  } else {
    worker_.detach();  // it owns the shared state and ends when the disk answers
  }
}

void Log::run(std::shared_ptr<Shared> state) {
  auto& s = *state;
  LineWriter file(s.fileURL, s.rotatedURL);
  std::vector<Pending> batch;
  std::uint64_t unwritten = 0;  // dropped at the stop
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.wake.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
    if (s.stopping) break;
    batch.swap(s.queue);
    s.queuedBytes = 0;
    auto leftOut = std::exchange(s.leftOut, 0);
    lock.unlock();

    file.refresh();
    std::size_t written = 0;
    for (; written < batch.size() && !s.stopNow; ++written) {
      const auto& p = batch[written];
      file.add(p.time, p.level, p.text);
    }
    // The refused lines came after everything in this batch: the queue was full.
    if (leftOut > 0 && !s.stopNow) {
      file.add(std::chrono::system_clock::now(), Level::warn,
               "Protokoll: " + std::to_string(leftOut) +
                   " Einträge in der Datei ausgelassen, weil zu viele auf einmal kamen");
      leftOut = 0;
    }
    file.write();

    lock.lock();
    unwritten += batch.size() - written + leftOut;
    s.finished += batch.size();
    batch.clear();
    if (s.waiters > 0) s.done.notify_all();
  }

  unwritten += s.queue.size() + s.leftOut;
  s.finished += s.queue.size();
  s.queue.clear();
  s.leftOut = 0;
  lock.unlock();
  if (unwritten > 0) {
    file.refresh();
    file.add(std::chrono::system_clock::now(), Level::warn,
             "Protokoll: " + std::to_string(unwritten) +
                 " Einträge beim Beenden nicht mehr in die Datei geschrieben");
    file.write();
  }
  lock.lock();
  s.ended = true;
  s.done.notify_all();
}

namespace {

std::function<void(Log::Level, std::string)>& diversion() {
  static std::function<void(Log::Level, std::string)> sink;
  return sink;
}

void logShared(Log::Level level, std::string text) {
  if (const auto& sink = diversion()) {
    sink(level, std::move(text));
    return;
  }
  Log::shared().log(level, std::move(text));
}

}  // namespace

void logInfo(std::string text) { logShared(Log::Level::info, std::move(text)); }
void logWarn(std::string text) { logShared(Log::Level::warn, std::move(text)); }
void logError(std::string text) { logShared(Log::Level::error, std::move(text)); }

void divertLog(std::function<void(Log::Level, std::string)> sink) { diversion() = std::move(sink); }

}  // namespace core
