#pragma once

#include <string>

#include <gtest/gtest.h>

#include "server/APIClient.h"
#include "support/FakeServer.h"
#include "support/RunTask.h"

namespace servertest {

// Long enough for a part upload of about 100 MB on a busy two-core machine: the watchdog only
// catches a call that never ends.
inline constexpr std::chrono::seconds kWatchdog{60};

// Runs `task` and returns the APIError it ends with; fails the test when it ends otherwise.
template <class T>
server::APIError errorOf(async::Task<T> task) {
  try {
    testsupport::runTask(std::move(task), kWatchdog);
  } catch (const server::APIError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "anderer Fehler: " << e.what();
    return server::APIError(-1, "other");
  }
  ADD_FAILURE() << "kein Fehler";
  return server::APIError(-1, "none");
}

template <class T>
T run(async::Task<T> task) {
  return testsupport::runTask(std::move(task), kWatchdog);
}

// Options of a raw send.
inline server::APIClient::SendOptions sendOptions(std::string method, std::string path,
                                                  std::optional<server::Json> json = std::nullopt,
                                                  std::optional<double> timeout = std::nullopt) {
  server::APIClient::SendOptions o;
  o.method = std::move(method);
  o.path = std::move(path);
  o.json = std::move(json);
  o.timeout = timeout;
  return o;
}

// A fake server and a client signed in to it.
struct ServerTest : ::testing::Test {
  testsupport::FakeServer fake;
  server::APIClient api{fake.base(), fake.account().token};
};

}  // namespace servertest
