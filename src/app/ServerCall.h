#pragma once

#include <exception>
#include <optional>
#include <string>

#include "async/CancelToken.h"
#include "async/Task.h"

namespace app {

// How a server call ended: its value, or the failure it ended with. Cancellation is no
// outcome: it goes on to the caller.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr failure;
};

template <class T>
async::Task<Outcome<T>> outcomeOf(async::Task<T> call) {
  Outcome<T> out;
  try {
    out.value.emplace(co_await std::move(call));
  } catch (const async::Cancelled&) {
    throw;
  } catch (...) {
    out.failure = std::current_exception();
  }
  co_return out;
}

// The server rejected the sign-in token: status 401 with "missing_token" or "invalid_token".
bool rejectsToken(const std::exception_ptr& failure);
// The server answered 404: what was asked for does not exist (any more).
bool isNotFound(const std::exception_ptr& failure);
// The failure's German text (an APIError's description).
std::string describe(const std::exception_ptr& failure);

// Blanks and tabs removed at both ends; line breaks stay.
std::string trimBlanks(const std::string& text);

}  // namespace app
