#pragma once

// The texts and reports of failed jobs.

#include <exception>
#include <string>

#include "async/Task.h"
#include "server/APIClient.h"

namespace pagevideo {

// Reports the job `key` as failed with `reason`; the outcome of the report is ignored.
async::Task<void> reportFailure(server::APIClient* api, std::string key, std::string reason);

// The text a failed job is reported and logged with: a renderer's refusal as it reads, the
// code of a server error, else the error's own description.
std::string failureText(const std::exception_ptr& error);

// A readable description of any error; a server error names its status and code.
std::string errorDescription(const std::exception_ptr& error);

}  // namespace pagevideo
