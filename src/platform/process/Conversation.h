#pragma once

// A helper program of our own, spoken to in lines: the program that starts it sends and
// receives through a `Conversation`, the helper through its `ParentLink` (its standard input
// and output, joined to one local socket). The helper runs in a process group of its own at
// the starter's priority or below the players, is killed with its group when the conversation is
// dropped before it ended, and is killed as well when the starter dies.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/Task.h"
#include "platform/process/ChildProcess.h"

namespace platform::process {

class Conversation {
 public:
  enum class Priority { starter, belowPlayers };
  // Starts `argv` (argv[0] a path, or looked up in PATH). Its standard error is ours. Throws
  // ProcessError ("„…“ startet nicht: …"). Main thread. Below the players, the helper and
  // everything it starts run in the kernel's idle class at the lowest nice value and cannot
  // rise again, even when run by root (async/WorkPriority.h).
  explicit Conversation(std::vector<std::string> argv, Priority priority = Priority::starter);
  ~Conversation();
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  // The helper's next line, without its line end; nothing once it closed its output (it
  // ended). A broken connection counts as closed.
  async::Task<std::optional<std::string>> receive();
  // Sends `line` and a line end. Throws ProcessError when the helper is gone.
  async::Task<void> send(std::string line);
  // Waits for the helper's end. Throws ProcessError when it ended with a status other than 0
  // or by a signal.
  async::Task<void> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The helper's side: its standard input and output as lines to and from the program that
// started it. Made once, first thing in the helper: it takes over the standard output and
// points it at the standard error, so that nothing else the process prints can mix into the
// lines.
class ParentLink {
 public:
  ParentLink();
  ~ParentLink();
  ParentLink(const ParentLink&) = delete;
  ParentLink& operator=(const ParentLink&) = delete;

  // The next line from the starter; nothing once it closed its side. Main thread.
  async::Task<std::optional<std::string>> receive();
  // Sends `line` and a line end; false when the starter is gone. Any thread; lines from
  // several threads never interleave.
  bool send(std::string_view line);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::mutex sending_;
};

}  // namespace platform::process
