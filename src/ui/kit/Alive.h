#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtkmm/widget.h>

#include "async/Published.h"
#include "async/Task.h"
#include "async/Timer.h"

namespace ui::kit {

// A view's weak reference to itself, handed to the work it starts: it answers the view only
// while the view exists. Main thread only: use what `get` returns at once, never across an
// await.
template <class View>
class WeakView {
 public:
  WeakView() = default;
  explicit WeakView(std::weak_ptr<View*> self) : self_(std::move(self)) {}
  View* get() const {
    auto self = self_.lock();
    return self ? *self : nullptr;
  }
  explicit operator bool() const { return get() != nullptr; }

 private:
  std::weak_ptr<View*> self_;
};

// Held by a view as a member (ideally its last): once the view is destroyed, every `WeakView`
// it handed out answers none.
template <class View>
class AliveToken {
 public:
  explicit AliveToken(View* view) : self_(std::make_shared<View*>(view)) {}
  AliveToken(const AliveToken&) = delete;
  AliveToken& operator=(const AliveToken&) = delete;
  WeakView<View> weak() const { return WeakView<View>(self_); }

 private:
  std::shared_ptr<View*> self_;
};

// Runs `work` and hands its result to `then(view, result)`, only while the view exists. The
// work itself runs on (usually as a task its longer-lived owner keeps), so leaving a view never
// cuts an operation short, and its result never reaches a destroyed view.
template <class View, class Result, class Then>
async::Task<void> deliver(WeakView<View> view, async::Task<Result> work, Then then) {
  if constexpr (std::is_void_v<Result>) {
    co_await std::move(work);
    if (View* v = view.get()) then(*v);
  } else {
    Result result = co_await std::move(work);
    if (View* v = view.get()) then(*v, std::move(result));
  }
}

// Rebuilds a view from the fields it follows, at most once per turn of the main loop however
// many of them changed: `follow` each field, and the rebuild runs from the main loop after the
// change (so never inside the handler that changed it). With `onlyWhileShown`, a view that is
// not on the screen (its window closed, or itself hidden) is not rebuilt: the rebuild waits
// until it is shown again, and then runs once. Main thread only.
class Rebuild {
 public:
  template <class F>
  requires async::PlainCallback<F>
  explicit Rebuild(F rebuild) : rebuild_(std::move(rebuild)) {}
  Rebuild(const Rebuild&) = delete;
  Rebuild& operator=(const Rebuild&) = delete;
  ~Rebuild() { shown_.disconnect(); }

  template <class T>
  void follow(async::Published<T>& field) {
    subscriptions_.push_back(field.subscribe([this](const T&) { soon(); }));
  }
  void onlyWhileShown(Gtk::Widget& view) {
    view_ = &view;
    shown_ = view.signal_map().connect([this] {
      if (!waiting_) return;
      waiting_ = false;
      soon();
    });
  }
  // Asks for a rebuild on the next turn.
  void soon() {
    item_.soon([this] {
      if (view_ && !view_->get_mapped()) {
        waiting_ = true;
        return;
      }
      rebuild_();
    });
  }
  bool pending() const { return item_.pending(); }
  // A rebuild waits for the view to be shown.
  bool waiting() const { return waiting_; }

 private:
  std::function<void()> rebuild_;
  std::vector<async::Subscription> subscriptions_;
  async::WorkItem item_;
  Gtk::Widget* view_ = nullptr;
  sigc::connection shown_;
  bool waiting_ = false;
};

}  // namespace ui::kit
