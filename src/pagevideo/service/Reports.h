#pragma once

// The texts and reports of failed jobs.

#include <cstddef>
#include <deque>
#include <exception>
#include <string>

#include "async/Task.h"
#include "server/APIClient.h"

namespace pagevideo {

// A failure report the server was not reachable for, to be sent once it is.
struct UnsentReport {
  std::string key;
  std::string reason;
};
// The reports kept for a server that is away: the oldest go first beyond this.
inline constexpr std::size_t kMaxUnsentReports = 200;

// Reports the job `key` as failed with `reason`. The server's answer is not looked at; a
// report that did not reach the server (no connection) is kept in `unsent`, when given, in
// place of an earlier one for the same key.
async::Task<void> reportFailure(server::APIClient* api, std::string key, std::string reason,
                                std::deque<UnsentReport>* unsent = nullptr);

// The text a failed job is reported and logged with: a renderer's refusal as it reads, the
// code of a server error, else the error's own description.
std::string failureText(const std::exception_ptr& error);

// A readable description of any error; a server error names its status and code.
std::string errorDescription(const std::exception_ptr& error);

// An error as a German log line names it: a server error by what happened ("Server nicht
// erreichbar", "Server antwortet mit Status 500", ...) instead of its code; any other error
// as `failureText` gives it.
std::string logText(const std::exception_ptr& error);

}  // namespace pagevideo
