#include "platform/process/ChildProcess.h"

#include <deque>
#include <optional>
#include <string>

#include <gio/gio.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "async/GObjectPtr.h"
#include "async/Gio.h"
#include "async/Timeout.h"

namespace platform::process {
namespace {

using async::GObjectPtr;

constexpr std::size_t kTailLines = 8;

// In the child between fork and exec: a process group of its own (so the whole tree can be
// killed at once) and the lowest priority (the program is batch work beside the player).
void childSetup(gpointer) {
  setpgid(0, 0);
  setpriority(PRIO_PROCESS, 0, 19);
}

// Kills the child's process group unless the child was seen to end.
struct GroupKiller {
  pid_t group = 0;
  bool ended = false;
  ~GroupKiller() {
    if (group > 0 && !ended) kill(-group, SIGKILL);
  }
};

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
  GroupKiller killer;
  if (const gchar* id = g_subprocess_get_identifier(child.get())) killer.group = std::stoi(id);

  GObjectPtr<GDataInputStream> lines = GObjectPtr<GDataInputStream>::adopt(
      g_data_input_stream_new(g_subprocess_get_stdout_pipe(child.get())));
  g_data_input_stream_set_newline_type(lines.get(), G_DATA_STREAM_NEWLINE_TYPE_ANY);
  std::deque<std::string> tail;
  for (;;) {
    std::optional<std::string> line = co_await async::gio(
        [&](GCancellable* cancellable, GAsyncReadyCallback cb, gpointer data) {
          g_data_input_stream_read_line_async(lines.get(), G_PRIORITY_DEFAULT, cancellable, cb,
                                              data);
        },
        [](GObject* source, GAsyncResult* result, GError** err) -> std::optional<std::string> {
          gsize length = 0;
          gchar* text = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                             &length, err);
          if (!text) return std::nullopt;
          std::string out(text, length);
          g_free(text);
          return out;
        });
    if (!line) break;
    if (onLine) onLine(*line);
    tail.push_back(std::move(*line));
    if (tail.size() > kTailLines) tail.pop_front();
  }
  co_await async::gio(
      [&](GCancellable* cancellable, GAsyncReadyCallback cb, gpointer data) {
        g_subprocess_wait_async(child.get(), cancellable, cb, data);
      },
      [](GObject* source, GAsyncResult* result, GError** err) {
        g_subprocess_wait_finish(G_SUBPROCESS(source), result, err);
      });
  killer.ended = true;
  // Helpers the program left behind in its group end with it.
  if (killer.group > 0) kill(-killer.group, SIGKILL);
  if (g_subprocess_get_if_signaled(child.get())) {
    throw ProcessError(withTail("„" + describe(command) + "“ wurde durch Signal " +
                                    std::to_string(g_subprocess_get_term_sig(child.get())) +
                                    " beendet",
                                tail));
  }
  const int status = g_subprocess_get_exit_status(child.get());
  if (status != 0) {
    throw ProcessError(
        withTail("„" + describe(command) + "“ endete mit Status " + std::to_string(status), tail));
  }
}

}  // namespace

async::Task<void> run(Command command, LineHandler onLine) {
  if (command.timeLimit.count() <= 0) {
    co_await runToEnd(std::move(command), std::move(onLine));
    co_return;
  }
  const auto limit = command.timeLimit;
  const std::string name = describe(command);
  auto child = runToEnd(std::move(command), std::move(onLine));
  const bool inTime = co_await async::timeout(limit, std::move(child));
  if (!inTime) {
    throw ProcessError("„" + name + "“ nach " + std::to_string(limit.count() / 1000) +
                       " s abgebrochen (Zeitlimit)");
  }
}

}  // namespace platform::process
