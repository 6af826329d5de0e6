#pragma once

// Processes still alive (zombies do not count), read from /proc: the members of a process
// group, for tests that check a whole group was killed, and the descendants of a process, for
// tests that check nothing a piece of work started outlives it.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "support/RunTask.h"

namespace testsupport {

// One living process as /proc tells it.
struct LivingProcess {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  std::string name;  // the command name, at most 15 characters
};

inline std::vector<LivingProcess> livingProcesses() {
  std::vector<LivingProcess> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      std::ifstream in(entry.path() / "stat");
      stat.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::exception&) {
      continue;  // the process ended while its file was read
    }
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long parent = 0, pgrp = 0;
    if (!(rest >> state >> parent >> pgrp)) continue;
    if (state == 'Z' || state == 'X') continue;
    found.push_back({pid_t(std::stol(name)), pid_t(parent), pid_t(pgrp),
                     stat.substr(open + 1, close - open - 1)});
  }
  return found;
}

inline int livingMembers(pid_t group) {
  int count = 0;
  for (const auto& p : livingProcesses()) count += p.group == group;
  return count;
}

// Living descendants of `root` whose command name begins with `prefix`.
inline int livingDescendants(pid_t root, std::string_view prefix) {
  const auto all = livingProcesses();
  std::map<pid_t, pid_t> parents;
  for (const auto& p : all) parents[p.pid] = p.parent;
  int count = 0;
  for (const auto& p : all) {
    if (p.name.rfind(prefix, 0) != 0) continue;
    for (pid_t up = p.parent, steps = 0; up > 1 && steps < 64; ++steps) {
      if (up == root) {
        ++count;
        break;
      }
      auto it = parents.find(up);
      if (it == parents.end()) break;
      up = it->second;
    }
  }
  return count;
}

// Waits until no process of the group is alive, at most `limit`; returns whether none is.
// A killed process ends some time after the signal, later on a busy machine.
inline bool groupEnded(pid_t group, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (livingMembers(group) > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_usleep(10000);
  }
  return true;
}

}  // namespace testsupport
