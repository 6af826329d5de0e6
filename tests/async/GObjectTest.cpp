/*
 * Exercises the owning GObject pointer and the scoped signal connection against real GLib objects.
 * Lifetimes are proved through flags that outlive what they watch: a weak notify sets one when an
 * object goes, and a captured Alive sets one when the stored handler is destroyed. Inner scopes or
 * an explicit reset end one side first, and the flags and counters are checked afterwards.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "async/GObjectPtr.h"
#include "async/Signal.h"

using async::GObjectPtr;

namespace {
void noteGone(gpointer data, GObject*) { *static_cast<bool*>(data) = true; }

// Notes when the callback that holds it is destroyed.
struct Alive {
  bool* destroyed;
  Alive(bool* d) : destroyed(d) {}
  // The move empties its source, so temporaries passed along on the way into the stored callback
  // stay silent and just the last holder reports.
  Alive(Alive&& o) noexcept : destroyed(std::exchange(o.destroyed, nullptr)) {}
  ~Alive() {
    if (destroyed) *destroyed = true;
  }
};
}  // namespace

TEST(GObjectPtr, SinkTakesAFloatingReference) {
  bool gone = false;
  {
    auto p = GObjectPtr<GInitiallyUnowned>::sink(
        static_cast<GInitiallyUnowned*>(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr)));
    // A weak reference adds no count, so it does not keep the object alive past p.
    g_object_weak_ref(G_OBJECT(p.get()), noteGone, &gone);
    EXPECT_FALSE(g_object_is_floating(p.get()));
    EXPECT_FALSE(gone);
  }
  EXPECT_TRUE(gone);
}

TEST(Signals, ConnectCallsTheHandlerUntilTheConnectionEnds) {
  auto cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  int calls = 0;
  bool handlerGone = false;
  {
    auto c = async::connect(cancellable.get(), "cancelled",
                            [&calls, alive = Alive(&handlerGone)](GCancellable*) { ++calls; });
    EXPECT_TRUE(c.connected());
    g_cancellable_cancel(cancellable.get());
    EXPECT_EQ(calls, 1);
  }
  EXPECT_TRUE(handlerGone);
  // Cancelling an already cancelled object emits nothing, so without this reset the unchanged
  // count below would prove nothing.
  g_cancellable_reset(cancellable.get());
  g_cancellable_cancel(cancellable.get());
  EXPECT_EQ(calls, 1);
}

TEST(Signals, TheConnectionHoldsTheInstanceWeakly) {
  auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("zeigen", nullptr));
  bool handlerGone = false;
  int activations = 0;
  auto c = async::connect(
      action.get(), "activate",
      [&activations, alive = Alive(&handlerGone)](GSimpleAction*, GVariant*) { ++activations; });
  g_action_activate(G_ACTION(action.get()), nullptr);
  EXPECT_EQ(activations, 1);
  action.reset();  // the instance goes first
  EXPECT_TRUE(handlerGone);
  EXPECT_FALSE(c.connected());
  c.reset();
}
