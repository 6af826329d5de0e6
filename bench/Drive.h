#pragma once

// Runs one task on the main loop to its end, for benchmarks that time whole tasks.

#include <exception>
#include <utility>

#include <glib.h>

#include "async/Spawn.h"
#include "async/Task.h"

namespace bench {

// Drives `task` on the main loop until it ends; rethrows its error.
template <class T>
void drive(async::Task<T> task) {
  bool done = false;
  std::exception_ptr error;
  auto wrapper = [](async::Task<T> t, bool* d, std::exception_ptr* e) -> async::Task<void> {
    try {
      co_await std::move(t);
    } catch (...) {
      *e = std::current_exception();
    }
    *d = true;
  };
  async::ScopedTask handle = async::spawn(wrapper(std::move(task), &done, &error));
  while (!done) g_main_context_iteration(nullptr, TRUE);
  if (error) std::rethrow_exception(error);
}

}  // namespace bench
