#pragma once

#include <csignal>
#include <stdexcept>
#include <string>

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// An X server of the test's own (Xvfb), for tests that grab the unlock hot key or press keys:
// tests running side by side on one server would take the key from each other.
class PrivateXvfb {
 public:
  PrivateXvfb() {
    const char* argv[] = {"Xvfb",         "-displayfd", "1",   "-screen",  "0",
                          "1920x1080x24", "-nolisten",  "tcp", "-noreset", nullptr};
    int out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
      std::string message = error->message;
      g_clear_error(&error);
      throw std::runtime_error("Xvfb startet nicht: " + message);
    }
    std::string number;
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') number += c;
    close(out);
    if (number.empty()) throw std::runtime_error("Xvfb nannte keine Anzeige");
    display_ = ":" + number;
  }
  ~PrivateXvfb() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  const std::string& display() const { return display_; }

 private:
  GPid pid_ = 0;
  std::string display_;
};

}  // namespace testsupport
