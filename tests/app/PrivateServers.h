#pragma once

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// A server process of the test's own that names its address on the first line of its output;
// stopped when the object ends.
class PrivateServer {
 public:
  explicit PrivateServer(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    int out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv.data()), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
      std::string message = error->message;
      g_clear_error(&error);
      throw std::runtime_error(std::string(argv.front()) + " startet nicht: " + message);
    }
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') line_ += c;
    close(out);
    if (line_.empty()) throw std::runtime_error(std::string(argv.front()) + " nannte nichts");
  }
  ~PrivateServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // The first line it wrote.
  const std::string& line() const { return line_; }

 private:
  GPid pid_ = 0;
  std::string line_;
};

// An X server of the test's own (Xvfb), for tests that grab the unlock hot key or press keys:
// tests running side by side on one server would take the key from each other.
class PrivateXvfb {
 public:
  PrivateXvfb()
      : server_({"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                 "-noreset"}),
        display_(":" + server_.line()) {}
  const std::string& display() const { return display_; }

 private:
  PrivateServer server_;
  std::string display_;
};

// A D-Bus session bus of the test's own, so the single instance is decided there.
class PrivateBus {
 public:
  PrivateBus() : server_({"dbus-daemon", "--session", "--nofork", "--print-address=1"}) {}
  const std::string& address() const { return server_.line(); }

 private:
  PrivateServer server_;
};

}  // namespace testsupport
