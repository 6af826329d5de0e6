#include "core/Log.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "async/Runtime.h"
#include "platform/AppPaths.h"

namespace core {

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

Log& Log::shared() {
  static Log instance(platform::appFolder());
  return instance;
}

Log::Log(const std::filesystem::path& folder)
    : fileURL_(folder / "vistaro.log"), rotatedURL_(folder / "vistaro.alt.log") {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  worker_ = std::thread([this] { run(); });
}

Log::~Log() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void Log::log(Level level, std::string text) {
  auto now = std::chrono::system_clock::now();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({now, level, std::move(text)});
    ++submitted_;
  }
  wake_.notify_one();
}

bool Log::waitFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout) {
  auto target = submitted_;
  ++waiters_;
  bool reached = done_.wait_for(lock, timeout, [&] { return finished_ >= target; });
  --waiters_;
  return reached;
}

std::vector<Log::Entry> Log::entries() {
  std::unique_lock lock(mutex_);
  // The worker stores an entry in microseconds; the bound only guards against a stuck disk.
  waitFor(lock, std::chrono::seconds(5));
  return entries_;
}

void Log::setOnChange(std::function<void()> onChange) {
  async::assertMainThread();
  onChange_->fn = std::move(onChange);
}

bool Log::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return waitFor(lock, timeout);
}

void Log::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {
      if (stopping_) return;
      continue;
    }
    auto next = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    store(std::move(next));
    lock.lock();
    ++finished_;
    if (waiters_ > 0) done_.notify_all();
  }
}

void Log::store(Pending p) {
  std::time_t t = std::chrono::system_clock::to_time_t(p.time);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line;
  line.reserve(p.text.size() + 32);
  line.append(stamp).append(" ").append(levelText(p.level)).append(" ");
  line.append(p.text).append("\n");
  {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kLimit) {
      entries_.erase(entries_.begin(), entries_.begin() + (entries_.size() - kLimit + 1));
    }
    entries_.push_back(Entry{++counter_, p.time, p.level, std::move(p.text)});
  }
  writeLine(line);
  std::weak_ptr<ChangeHandler> handler = onChange_;
  async::post([handler] {
    if (auto h = handler.lock(); h && h->fn) h->fn();
  });
}

void Log::writeLine(const std::string& line) {
  std::error_code ec;
  auto size = std::filesystem::file_size(fileURL_, ec);
  if (!ec && size > kMaxBytes) {
    std::filesystem::remove(rotatedURL_, ec);
    std::filesystem::rename(fileURL_, rotatedURL_, ec);
  }
  // The log may hold account names and addresses: readable by the user only.
  int fd = ::open(fileURL_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    auto n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= std::size_t(n);
  }
  ::close(fd);
}

}  // namespace core
