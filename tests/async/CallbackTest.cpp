// A callback that returns a Task where a plain callback is taken would never run its lazy
// task: each of these places refuses it at compile time and takes a plain one.
#include <gtest/gtest.h>

#include "async/CancelToken.h"
#include "async/Clock.h"
#include "async/Published.h"
#include "async/Runtime.h"
#include "async/Signal.h"
#include "async/Task.h"
#include "async/Timer.h"

using async::Task;

namespace {

// The lambdas come in pairs with equal parameters that differ only in returning nothing or a Task.
// The concepts below use just their types.
auto plainFn = [] {};
auto taskFn = []() -> Task<void> { co_return; };
auto plainValue = [](const int&) {};
auto taskValue = [](const int&) -> Task<void> { co_return; };
auto plainSignal = [](GObject*) {};
auto taskSignal = [](GObject*) -> Task<void> { co_return; };

// A concept here is true when the call compiles for F, and nothing is run. The refusal therefore
// has to sit in the constraints of the called function: an error inside its body would break the
// build instead of making the concept false.
template <class F>
concept Subscribable = requires(async::Published<int>& p, F f) {
  p.subscribe(f);
};
template <class F>
concept ConnectableToChanged = requires(async::Published<int>& p, F f) {
  p.changed().connect(f);
};
template <class F>
concept Postable = requires(F f) {
  async::post(f);
};
template <class F>
concept Schedulable = requires(async::Clock& c, F f) {
  c.schedule({}, {}, f);
};
template <class F>
concept TimerTick = requires(async::RepeatingTimer& t, F f) {
  t.start({}, {}, f);
};
// Both ways of handing over work must accept the callback for this to hold.
template <class F>
concept WorkItemRun = requires(async::WorkItem& w, F f) {
  w.schedule({}, f);
  w.soon(f);
};
template <class F>
concept CancelCallback = requires(async::CancelToken& t, F f) {
  t.onCancel(f);
};
template <class F>
concept SignalHandler = requires(F f) {
  // The null object is harmless because a requires expression is never evaluated.
  async::connect(nullptr, "notify", f);
};

// The positive half guards the negative one: if the arguments in a concept no longer fitted the
// function, both kinds would be refused, and the plain check would fail.
static_assert(Subscribable<decltype(plainValue)> && !Subscribable<decltype(taskValue)>);
static_assert(ConnectableToChanged<decltype(plainValue)> &&
              !ConnectableToChanged<decltype(taskValue)>);
static_assert(Postable<decltype(plainFn)> && !Postable<decltype(taskFn)>);
static_assert(Schedulable<decltype(plainFn)> && !Schedulable<decltype(taskFn)>);
static_assert(TimerTick<decltype(plainFn)> && !TimerTick<decltype(taskFn)>);
static_assert(WorkItemRun<decltype(plainFn)> && !WorkItemRun<decltype(taskFn)>);
static_assert(CancelCallback<decltype(plainFn)> && !CancelCallback<decltype(taskFn)>);
static_assert(SignalHandler<decltype(plainSignal)> && !SignalHandler<decltype(taskSignal)>);

}  // namespace

TEST(Callbacks, APlainSubscriberRunsOnEverySet) {
  async::Published<int> field;
  int seen = 0;
  auto sub = field.subscribe([&](const int& v) { seen += v; });
  auto conn = field.changed().connect([&](const int& v) { seen += v; });
  field.set(2);
  // Both routes deliver the value once: 2 from subscribe and 2 from changed().
  EXPECT_EQ(seen, 4);
  conn.disconnect();
}
