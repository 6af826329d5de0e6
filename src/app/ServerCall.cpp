/*
 * Reads a stored exception by rethrowing it and sorting it by type, so callers holding a failed
 * outcome can branch on it or show its text. Failures that are no APIError count as neither a
 * rejected token nor a missing object.
 */
#include "app/ServerCall.h"

#include "server/APIError.h"

namespace app {

bool rejectsToken(const std::exception_ptr& failure) {
  // Rethrowing a null pointer is undefined, so success is answered first.
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const server::APIError& e) {
    return e.rejectsToken();
  } catch (...) {
    return false;
  }
}

bool isNotFound(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const server::APIError& e) {
    return e.status() == 404;
  } catch (...) {
    return false;
  }
}

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const server::APIError& e) {
    return e.description();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unbekannter Fehler";
  }
}

std::string trimBlanks(const std::string& text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(" \t");
  // For " ab " first is 1 and last is 2, which gives length 2.
  return text.substr(first, last - first + 1);
}

}  // namespace app
