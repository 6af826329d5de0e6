/*
 * Reads a process's memory, threads and descriptors from its folder in /proc, walks the process
 * tree below it, and fits a line through readings taken over time. The tree is rebuilt from the
 * parent ids on each call, and the search by command name runs over that walk. Processes may end
 * at any moment, so a file that cannot be opened leads to an empty or skipped result instead of an
 * error.
 */
#include "soak/ProcessReadings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace soak {

namespace fs = std::filesystem;

namespace {

// The parent of every process in /proc.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    // Only names made of digits alone are processes; /proc also holds entries such as "meminfo".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    // The process may have ended since the folder was listed.
    if (!std::getline(in, line)) continue;
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    out[static_cast<pid_t>(std::atol(name.c_str()))] = parent;
  }
  return out;
}

}  // namespace

std::optional<ProcessReading> readProcess(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc / "status");
  if (!status) return std::nullopt;
  ProcessReading reading;
  bool found = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      // The kernel gives kB: "VmRSS: 204800 kB" becomes 200.
      reading.residentMB = std::atof(line.c_str() + 6) / 1024.0;
      found = true;
    } else if (line.rfind("Threads:", 0) == 0) {
      reading.threads = std::atoi(line.c_str() + 8);
    }
  }
  if (!found) return std::nullopt;  // a zombie has no memory left
  std::error_code ec;
  // An error ends the count without throwing, so a descriptor folder that cannot be opened leaves
  // it at 0.
  for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++reading.descriptors;
  }
  return reading;
}

std::string commandOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::vector<pid_t> descendantsOf(pid_t pid) {
  auto all = parents();
  std::vector<pid_t> out;
  // Processes whose children are still to be looked up. The last one added is taken first, so the
  // result is not sorted by generation, and `pid` itself is not part of it.
  std::vector<pid_t> open = {pid};
  while (!open.empty()) {
    pid_t parent = open.back();
    open.pop_back();
    for (const auto& [child, of] : all) {
      if (of == parent) {
        out.push_back(child);
        open.push_back(child);
      }
    }
  }
  return out;
}

std::optional<pid_t> findNamed(pid_t root, const std::string& command) {
  // The root is checked on its own because descendantsOf leaves it out.
  if (commandOf(root) == command) return root;
  for (pid_t p : descendantsOf(root)) {
    if (commandOf(p) == command) return p;
  }
  return std::nullopt;
}

std::optional<double> slopePerHour(const std::vector<double>& hours,
                                   const std::vector<double>& values) {
  const auto n = static_cast<double>(hours.size());
  if (hours.size() < 2 || hours.size() != values.size()) return std::nullopt;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < hours.size(); ++i) {
    sx += hours[i];
    sy += values[i];
    sxx += hours[i] * hours[i];
    sxy += hours[i] * values[i];
  }
  // Hours 0, 1, 2 with values 100, 110, 120 give d = 3 * 5 - 3 * 3 = 6 and a slope of (3 * 350 - 3
  // * 330) / 6 = 10. When all hours are equal d is 0 and there is no slope.
  const double d = n * sxx - sx * sx;
  if (d <= 0) return std::nullopt;
  return (n * sxy - sx * sy) / d;
}

}  // namespace soak
