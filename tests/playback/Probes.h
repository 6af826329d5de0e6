#pragma once

// What the streaming tests look at from outside: the main loop, open files and bytes read.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <glib.h>

#include "support/RunTask.h"

namespace testsupport {

// Runs the main loop until `done` holds or `limit` passed; returns `done()`.
inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = kPatience) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE) || (g_usleep(500), true);
  }
  return done();
}

// Whether this process holds `file` open.
inline bool fileIsOpen(const std::filesystem::path& file) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == file) return true;
  }
  return false;
}

// Bytes this process has read from files and sockets so far.
inline std::uint64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return 0;
}

}  // namespace testsupport
