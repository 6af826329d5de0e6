#include "pagevideo/service/Reports.h"

#include "async/CancelToken.h"
#include "pagevideo/render/PageVideoRenderer.h"

namespace pagevideo {

async::Task<void> reportFailure(server::APIClient* api, std::string key, std::string reason) {
  try {
    co_await api->failJob(std::move(key), std::move(reason));
  } catch (const async::Cancelled&) {
    throw;
  } catch (const std::exception&) {
    // The server hands the job out again in time.
  }
}

std::string failureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PageVideoRenderer::Failure& e) {
    return e.description();
  } catch (const server::APIError& e) {
    return e.code();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unbekannter Fehler";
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
