#pragma once

#include <exception>
#include <utility>

#include <glib.h>

#include "async/Spawn.h"
#include "async/Task.h"

namespace bench {

// Drives one task on the main loop to its end; rethrows its error.
inline void drive(async::Task<void> task) {
  bool done = false;
  std::exception_ptr error;
  auto wrapper = [](async::Task<void> t, bool* d, std::exception_ptr* e) -> async::Task<void> {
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
