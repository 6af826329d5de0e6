/*
 * Lets the WebKit answer, a cancellation and a timer compete for one GTask through a shared Race
 * object. Whichever reaches complete() first takes the task out of the Race; a later one finds it
 * null and just frees what it brought. The C callbacks hold the Race through heap-allocated shared
 * pointers, so it outlives the caller's interest until a late answer has come in. No lock guards
 * the task pointer, so all of this has to stay on the main thread.
 */
#include "platform/web/RacedCall.h"

#include <memory>
#include <utility>

namespace platform::web {
namespace {

struct Race {
  GTask* task = nullptr;  // owned until completed
  async::ScheduledTimer timer;
  std::function<gpointer(GObject*, GAsyncResult*, GError**)> take;
  GDestroyNotify free = nullptr;

  void complete(gpointer value, GError* error) {
    if (!task) {
      if (value && free) free(value);
      if (error) g_error_free(error);
      return;
    }
    // Cleared before the task returns, so a contender that arrives while the caller's callback
    // runs already finds the race over.
    GTask* t = std::exchange(task, nullptr);
    timer.cancel();
    if (error) {
      g_task_return_error(t, error);
    } else {
      g_task_return_pointer(t, value, free);
    }
    g_object_unref(t);
  }
  void fail(int code, const char* message) {
    complete(nullptr, g_error_new_literal(G_IO_ERROR, code, message));
  }
};

using RacePtr = std::shared_ptr<Race>;

// A reference to the race handed to C code as user data, and its release.
gpointer hold(const RacePtr& race) { return std::make_unique<RacePtr>(race).release(); }
void drop(gpointer data) { std::unique_ptr<RacePtr> released(static_cast<RacePtr*>(data)); }

}  // namespace

void raceCall(GObject* source, GCancellable* cancellable, GAsyncReadyCallback done, gpointer data,
              const std::function<void(GAsyncReadyCallback, gpointer)>& run,
              std::function<gpointer(GObject*, GAsyncResult*, GError**)> take, GDestroyNotify free,
              async::Duration limit) {
  auto race = std::make_shared<Race>();
  race->task = g_task_new(source, cancellable, done, data);
  race->take = std::move(take);
  race->free = free;
  if (limit > async::Duration::zero()) {
    // Weak, because the Race owns the timer: a strong reference in the timer's callback would form
    // a cycle.
    std::weak_ptr<Race> weak = race;
    auto& clock = async::clock();
    race->timer =
        async::ScheduledTimer(clock, clock.schedule(limit, async::Duration::zero(), [weak] {
          if (auto r = weak.lock()) {
            r->timer.forget();
            r->fail(G_IO_ERROR_TIMED_OUT, "Zeitüberschreitung");
          }
        }));
  }
  if (cancellable) {
    g_cancellable_connect(
        cancellable, G_CALLBACK(+[](GCancellable*, RacePtr* r) {
          // An already cancelled cancellable calls this handler right inside
          // g_cancellable_connect, before `run` has started; the idle source puts the completion
          // off until the main loop turns.
          g_idle_add_full(
              G_PRIORITY_DEFAULT,
              [](gpointer d) {
                (*static_cast<RacePtr*>(d))->fail(G_IO_ERROR_CANCELLED, "abgebrochen");
                return G_SOURCE_REMOVE;
              },
              hold(*r), drop);
        }),
        hold(race), drop);
  }
  run(
      [](GObject* from, GAsyncResult* result, gpointer d) {
        std::unique_ptr<RacePtr> r(static_cast<RacePtr*>(d));
        GError* error = nullptr;
        gpointer value = (*r)->take(from, result, &error);
        (*r)->complete(value, error);
      },
      hold(race));
}

gpointer raceResult(GAsyncResult* result, GError** error) {
  return g_task_propagate_pointer(G_TASK(result), error);
}

}  // namespace platform::web
