#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace async {

// The fork-join pool: a process-wide set of helper threads for blocking work a worker splits
// up (row ranges of pixel work) or starts ahead of its own (the next frame's decode beside
// the current one). No thread is made per piece of work. The calling thread always takes
// part: `forEach` works chunks itself, and `Forked::join` runs a forked job itself when no
// helper has taken it yet, so work ends even when every helper is busy. Sized with the other
// pools (`poolSizes().forkJoinHelpers`); stopped and joined at shutdown, after which callers
// do all the work themselves. Several callers may use it at once.
class ForkJoinPool {
 public:
  struct Job;

  // A job started ahead by `fork`: `join` waits for it (running it on the calling thread if
  // no helper took it) and gives its result or rethrows its exception. Destroying a job that
  // was not joined waits for it too, so what it uses may go right after.
  template <class R>
  class Forked {
   public:
    Forked(Forked&&) noexcept = default;
    Forked& operator=(Forked&&) = delete;
    Forked(const Forked&) = delete;
    ~Forked() {
      if (state_) state_->pool->wait(*state_->job);
    }

    R join() {
      auto state = std::move(state_);
      state->pool->wait(*state->job);
      if (state->error) std::rethrow_exception(state->error);
      if constexpr (!std::is_void_v<R>) return std::move(*state->value);
    }

   private:
    friend class ForkJoinPool;
    struct State {
      ForkJoinPool* pool = nullptr;
      std::shared_ptr<Job> job;
      std::function<void(int, int)> body;
      std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
      std::exception_ptr error;
    };
    explicit Forked(std::unique_ptr<State> state) : state_(std::move(state)) {}
    std::unique_ptr<State> state_;
  };

  static ForkJoinPool& shared();

  // Calls fn(begin, end) over [0, count) in chunks of `chunk`, on the helpers and the calling
  // thread: on at most `threads` threads, the caller counted, when it is above 0. Returns when
  // every chunk is done. `fn` must not throw.
  void forEach(int count, int chunk, const std::function<void(int, int)>& fn, int threads = 0);

  // Starts `fn` on a helper as soon as one is free, before any split work waiting for helpers
  // (a fork is one piece that the caller would otherwise run after its own); the caller goes
  // on with its own work and joins it. `fn` may throw: `join` rethrows.
  template <class F>
  Forked<std::invoke_result_t<F&>> fork(F fn) {
    using R = std::invoke_result_t<F&>;
    using State = typename Forked<R>::State;
    auto state = std::make_unique<State>();
    State* s = state.get();
    s->pool = this;
    s->body = [s, fn = std::move(fn)](int, int) mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          s->value.emplace(true);
        } else {
          s->value.emplace(fn());
        }
      } catch (...) {
        s->error = std::current_exception();
      }
    };
    s->job = post(1, 1, &s->body, 2, true);
    return Forked<R>(std::move(state));
  }

  // The threads that work on one `forEach` at most: the helpers and the caller.
  int threads() const { return int(threads_.size()) + 1; }

 private:
  explicit ForkJoinPool(unsigned helpers);
  // Queues a job for the helpers; `first` puts it before the others.
  std::shared_ptr<Job> post(int count, int chunk, const std::function<void(int, int)>* fn,
                            int threads, bool first = false);
  // Works what is left of `job` on the calling thread, then waits until it is done.
  void wait(Job& job);
  void work();
  void stop();

  // shared, guarded by mutex_
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace async
