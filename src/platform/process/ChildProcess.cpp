/*
 * Runs a program to its end, passes its output on line by line and turns a bad end into a
 * ProcessError. `run` either awaits `runToEnd` directly or puts it under the time limit;
 * `runToEnd` spawns, reads until the output closes, then waits for the exit and judges it. A local
 * `GroupKiller` ties the process group to the coroutine, so leaving early kills the group.
 */
#include "platform/process/ChildProcess.h"

#include <deque>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "async/GObjectPtr.h"
#include "async/Gio.h"
#include "async/Timeout.h"
#include "platform/process/SubprocessIO.h"

namespace platform::process {
namespace {

using async::GObjectPtr;

constexpr std::size_t kTailLines = 8;

// In the child between fork and exec: its own group and the lowest priority (the program is
// batch work beside the player).
void childSetup(gpointer) { joinOwnGroup(true); }

std::string describe(const Command& command) {
  return command.argv.empty() ? std::string("(leer)") : command.argv.front();
}

std::string withTail(std::string message, const std::deque<std::string>& tail) {
  for (const auto& line : tail) message += "\n" + line;
  return message;
}

async::Task<void> runToEnd(Command command, LineHandler onLine) {
  if (command.argv.empty()) throw ProcessError("Kein Programm angegeben");
  GObjectPtr<GSubprocessLauncher> launcher =
      GObjectPtr<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(
          GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE |
                           G_SUBPROCESS_FLAGS_STDIN_INHERIT)));
  if (!command.workingFolder.empty()) {
    g_subprocess_launcher_set_cwd(launcher.get(), command.workingFolder.c_str());
  }
  g_subprocess_launcher_set_child_setup(launcher.get(), childSetup, nullptr, nullptr);
  // The pointers borrow from `command.argv`, which lives in this coroutine's frame; the null entry
  // ends the list for the spawn call.
  std::vector<const gchar*> argv;
  for (const auto& arg : command.argv) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GObjectPtr<GSubprocess> child = GObjectPtr<GSubprocess>::adopt(
      g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error));
  if (!child) {
    std::string message = error ? error->message : "";
    g_clear_error(&error);
    throw ProcessError("„" + describe(command) + "“ startet nicht: " + message);
  }
  // Declared after `child`, so it is destroyed first, while the subprocess object still exists.
  GroupKiller killer;
  killer.watch(child.get());

  auto lines = lineReader(g_subprocess_get_stdout_pipe(child.get()));
  std::deque<std::string> tail;
  // Output is drained before the wait for the exit: a program blocked on a full pipe would never
  // end.
  for (;;) {
    std::optional<std::string> line = co_await readLine(lines.get());
    if (!line) break;
    if (onLine) onLine(*line);
    tail.push_back(std::move(*line));
    if (tail.size() > kTailLines) tail.pop_front();
  }
  co_await waitForEnd(child.get(), killer);
  if (auto problem = endProblem(child.get(), describe(command))) {
    throw ProcessError(withTail(std::move(*problem), tail));
  }
}

}  // namespace

async::Task<void> run(Command command, LineHandler onLine) {
  // Zero and negative limits both mean no limit.
  if (command.timeLimit.count() <= 0) {
    co_await runToEnd(std::move(command), std::move(onLine));
    co_return;
  }
  // Limit and name are copied out here because `command` is moved into the task below.
  const auto limit = command.timeLimit;
  const std::string name = describe(command);
  auto child = runToEnd(std::move(command), std::move(onLine));
  const bool inTime = co_await async::timeout(limit, std::move(child));
  if (!inTime) {
    // Milliseconds are cut to whole seconds: 90500 reads as "90 s".
    throw ProcessError("„" + name + "“ nach " + std::to_string(limit.count() / 1000) +
                       " s abgebrochen (Zeitlimit)");
  }
}

}  // namespace platform::process
