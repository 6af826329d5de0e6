#pragma once

// platform/process: other programs, started through GSubprocess: external programs (this
// file) and our own helper programs spoken to in lines (Conversation.h), each in a process
// group of its own. Includes async/ only (platform/ is open to it as well).

// Runs an external program from an argument vector (never through a shell), in a process
// group of its own and at the lowest scheduling priority, inside a given working folder. Its
// standard output and error are read line by line on the main loop. Cancelling the awaiting
// task, or the time limit running out, kills the whole group (the program and everything it
// started) before the await ends.

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "async/Task.h"

namespace platform::process {

struct Command {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH
  std::filesystem::path workingFolder;
  std::chrono::milliseconds timeLimit{0};  // 0: none
};

// The program could not start, ended with a status other than 0, was killed by a signal, or
// ran past its time limit. `what()` is German and ends with the program's last output lines.
class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each line of output (standard error merged into standard output), without its line end.
using LineHandler = std::function<void(std::string_view line)>;

// Runs `command` to its end. Main thread.
async::Task<void> run(Command command, LineHandler onLine = {});

}  // namespace platform::process
