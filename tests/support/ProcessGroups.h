#pragma once

// How many processes of a process group are still alive (zombies do not count), read from
// /proc; for tests that check a whole group was killed.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/types.h>

#include "support/RunTask.h"

namespace testsupport {

inline int livingMembers(pid_t group) {
  int count = 0;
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
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long parent = 0, pgrp = 0;
    if (!(rest >> state >> parent >> pgrp)) continue;
    if (pgrp == group && state != 'Z' && state != 'X') ++count;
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
