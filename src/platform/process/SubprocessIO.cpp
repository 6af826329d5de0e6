/*
 * Holds the process steps shared by both ways of running a program. `GroupKiller` and `waitForEnd`
 * work as a pair through `ended`: until the wait succeeds, destroying the killer kills the group;
 * afterwards the wait has done so itself. `endProblem` reads the exit details and therefore
 * belongs after `waitForEnd`.
 */
#include "platform/process/SubprocessIO.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "async/Gio.h"

namespace platform::process {

// Group 0 of process 0 makes the caller leader of a new group whose id is its own pid, which is
// why `watch` can use the child's pid as the group.
void joinOwnGroup(bool lowest) {
  setpgid(0, 0);
  if (lowest) setpriority(PRIO_PROCESS, 0, 19);
}

void GroupKiller::watch(GSubprocess* child) {
  // GLib gives no identifier for a child that has already ended; `group` then stays 0.
  if (const gchar* id = g_subprocess_get_identifier(child)) group = std::stoi(id);
}

GroupKiller::~GroupKiller() {
  // The check for 0 is vital: kill with 0 would signal the caller's own group.
  if (group > 0 && !ended) kill(-group, SIGKILL);
}

async::GObjectPtr<GDataInputStream> lineReader(GInputStream* stream) {
  auto lines = async::GObjectPtr<GDataInputStream>::adopt(g_data_input_stream_new(stream));
  g_data_input_stream_set_newline_type(lines.get(), G_DATA_STREAM_NEWLINE_TYPE_ANY);
  return lines;
}

async::Task<std::optional<std::string>> readLine(GDataInputStream* lines) {
  co_return co_await async::gio(
      [lines](GCancellable* cancellable, GAsyncReadyCallback cb, gpointer data) {
        g_data_input_stream_read_line_async(lines, G_PRIORITY_DEFAULT, cancellable, cb, data);
      },
      [](GObject* source, GAsyncResult* result, GError** err) -> std::optional<std::string> {
        gsize length = 0;
        gchar* text =
            g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, err);
        // Null means the end of the stream or an error left in `err`; an empty line arrives as an
        // empty string instead.
        if (!text) return std::nullopt;
        std::string out(text, length);
        g_free(text);
        return out;
      });
}

async::Task<void> waitForEnd(GSubprocess* child, GroupKiller& killer) {
  co_await async::gio(
      [child](GCancellable* cancellable, GAsyncReadyCallback cb, gpointer data) {
        g_subprocess_wait_async(child, cancellable, cb, data);
      },
      [](GObject* source, GAsyncResult* result, GError** err) {
        g_subprocess_wait_finish(G_SUBPROCESS(source), result, err);
      });
  // Reached only if the wait did not throw; otherwise the flag stays false and the killer's
  // destructor still acts.
  killer.ended = true;
  // Helpers the program left behind in its group end with it.
  if (killer.group > 0) kill(-killer.group, SIGKILL);
}

std::optional<std::string> endProblem(GSubprocess* child, const std::string& name) {
  // Asked first, because an exit status exists only for a child that exited by itself.
  if (g_subprocess_get_if_signaled(child)) {
    return "„" + name + "“ wurde durch Signal " + std::to_string(g_subprocess_get_term_sig(child)) +
           " beendet";
  }
  const int status = g_subprocess_get_exit_status(child);
  if (status != 0) return "„" + name + "“ endete mit Status " + std::to_string(status);
  return std::nullopt;
}

}  // namespace platform::process
