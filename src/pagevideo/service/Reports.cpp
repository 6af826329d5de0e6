/*
 * Delivers failure reports and turns exceptions into texts. `reportFailure` puts a report aside
 * only when the server could not be reached, for the caller to send again later. The text
 * functions rethrow the stored exception and choose the wording by its type, so they need a
 * non-null pointer and their specific handlers must precede the general ones.
 */
#include "pagevideo/service/Reports.h"

#include "async/CancelToken.h"
#include "pagevideo/render/RenderFailure.h"

namespace pagevideo {

async::Task<void> reportFailure(server::APIClient* api, std::string key, std::string reason,
                                std::deque<UnsentReport>* unsent) {
  bool away = false;
  try {
    co_await api->failJob(key, reason);
  } catch (const async::Cancelled&) {
    // Cancellation is passed on, so a cancelled task ends as such and queues nothing.
    throw;
  } catch (const server::APIError& e) {
    // An answer of the server, whatever it says, is final: it hands the job out again in time.
    away = e.status() == 0;
  } catch (const std::exception&) {
  }
  if (!away || !unsent) co_return;
  // Removing the earlier entry first moves the key to the back, so it counts as newest when the
  // limit drops reports from the front.
  std::erase_if(*unsent, [&](const UnsentReport& r) { return r.key == key; });
  unsent->push_back({std::move(key), std::move(reason)});
  while (unsent->size() > kMaxUnsentReports) unsent->pop_front();
}

std::string failureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const RenderFailure& e) {
    return e.description();
  } catch (const server::APIError& e) {
    return e.code();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unbekannter Fehler";
  }
}

std::string logText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const server::APIError& e) {
    // Status 0 means no answer arrived, so it is tested before the code and the token.
    if (e.status() == 0) return "Server nicht erreichbar";
    if (e.code() == "prerender_not_wanted") return "Server will das Video nicht mehr";
    if (e.rejectsToken()) return "Anmeldung abgelaufen";
    return "Server antwortet mit Status " + std::to_string(e.status());
  } catch (...) {
    // Still inside the handler, but `failureText` rethrows from the pointer itself and sorts the
    // error anew.
    return failureText(error);
  }
}

std::string errorDescription(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const server::APIError& e) {
    return "Status " + std::to_string(e.status()) + ", " + e.code();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unbekannter Fehler";
  }
}

}  // namespace pagevideo
