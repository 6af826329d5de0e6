#pragma once

// What the soak reads about a running process from /proc: resident memory, open descriptors,
// threads and the processes it started. Readings of a process that has ended are empty.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace soak {

struct ProcessReading {
  double residentMB = 0;
  int descriptors = 0;
  int threads = 0;
};

std::optional<ProcessReading> readProcess(pid_t pid);
// The command name of a process ("" when it has ended).
std::string commandOf(pid_t pid);
// Every process below `pid` (children, their children, ...), found through /proc.
std::vector<pid_t> descendantsOf(pid_t pid);
// The first process named `command`, `root` itself or below it.
std::optional<pid_t> findNamed(pid_t root, const std::string& command);

// The least-squares slope of `values` over `hours`, per hour; none with fewer than two points.
std::optional<double> slopePerHour(const std::vector<double>& hours,
                                   const std::vector<double>& values);

}  // namespace soak
