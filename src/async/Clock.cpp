/*
 * Supplies time and one-shot timers, either from GLib and the system clocks or from virtual time
 * that moves on request. Both kinds draw their ids from one counter, and clock() gives the
 * installed clock or falls back to the real one. A timer leaves its clock's map before its
 * callback runs, so the callback can schedule again, and cancelling its own id does nothing.
 */
#include "async/Clock.h"

#include <atomic>
#include <memory>

#include <glib.h>

#include "async/Runtime.h"

namespace async {
namespace {
RealClock gRealClock;
Clock* gClock = nullptr;
}  // namespace

Clock::TimerId Clock::nextTimerId() {
  // Starts at 1 because ScheduledTimer reads id 0 as no timer.
  static std::atomic<TimerId> next{1};
  return next++;
}

Clock& clock() { return gClock ? *gClock : gRealClock; }
void setClock(Clock* c) { gClock = c; }

void drainMainLoop() {
  // Bounded, so a source that re-arms itself at once cannot hang the caller.
  for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

struct RealClock::Entry {
  RealClock* clock;
  TimerId id;
  std::function<void()> fn;
};

RealClock::~RealClock() {
  // Each pending Entry holds a raw pointer to this clock, so no source may outlive it.
  for (auto& [id, source] : sources_) g_source_remove(source);
}

MonoTime RealClock::now() const { return std::chrono::steady_clock::now(); }
WallTime RealClock::wallNow() const { return std::chrono::system_clock::now(); }

int RealClock::fire(void* data) {
  auto* entry = static_cast<Entry*>(data);
  entry->clock->sources_.erase(entry->id);
  auto fn = std::move(entry->fn);
  fn();
  // Makes GLib drop the source and call its destroy function, which frees the Entry.
  return G_SOURCE_REMOVE;
}

Clock::TimerId RealClock::scheduleFunction(Duration delay, Duration tolerance,
                                           std::function<void()> fn) {
  assertMainThread();
  auto id = nextTimerId();
  auto entry = std::make_unique<Entry>(Entry{this, id, std::move(fn)});
  auto destroy = [](gpointer p) { std::unique_ptr<Entry> owned(static_cast<Entry*>(p)); };
  using std::chrono::ceil;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // Rounds up, so 1.2 ms becomes 2 ms, and a negative delay becomes 0. The whole-second branch
  // rounds up again: 1500 ms becomes 2 s.
  auto ms = std::max<std::int64_t>(0, ceil<milliseconds>(delay).count());
  unsigned source;
  if (tolerance >= seconds(1) && delay >= seconds(1)) {
    // Whole-second timers let GLib wake several of them together.
    source = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, unsigned((ms + 999) / 1000), fire,
                                        entry.release(), destroy);
  } else {
    source = g_timeout_add_full(G_PRIORITY_DEFAULT, unsigned(ms), fire, entry.release(), destroy);
  }
  sources_[id] = source;
  return id;
}

void RealClock::cancel(TimerId id) {
  auto it = sources_.find(id);
  if (it == sources_.end()) return;
  g_source_remove(it->second);
  sources_.erase(it);
}

ManualClock::ManualClock()
    : now_(MonoTime(std::chrono::hours(1000))),
      wall_(WallTime(std::chrono::seconds(1'800'000'000))) {}

Clock::TimerId ManualClock::scheduleFunction(Duration delay, Duration, std::function<void()> fn) {
  assertMainThread();
  auto id = nextTimerId();
  // A due time in the past would make advance move now_ backwards.
  if (delay < Duration::zero()) delay = Duration::zero();
  timers_.emplace(std::make_pair(now_ + delay, id), std::move(fn));
  return id;
}

void ManualClock::cancel(TimerId id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

void ManualClock::advance(Duration d) {
  auto target = now_ + d;
  drainMainLoop();
  // With timers due in 10 and 30 ms, advancing by 20 ms fires the first with now_ at +10, then
  // ends at +20 with the second still pending. Timers added on the way fire in the same call if
  // they are due by target.
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto it = timers_.begin();
    auto due = it->first.first;
    auto fn = std::move(it->second);
    timers_.erase(it);
    wall_ += std::chrono::duration_cast<WallTime::duration>(due - now_);
    now_ = due;
    fn();
    drainMainLoop();
  }
  wall_ += std::chrono::duration_cast<WallTime::duration>(target - now_);
  now_ = target;
  drainMainLoop();
}

}  // namespace async
