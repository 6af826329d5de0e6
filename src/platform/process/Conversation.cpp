/*
 * Carries lines both ways between a program and its helper over one local socket pair.
 * `Conversation` keeps one end and gives the other to the helper as both standard input and
 * output; `ParentLink` picks that end up inside the helper. Reading is asynchronous on both sides,
 * while the helper writes with blocking calls under a lock. On either side a read error is
 * reported like the end of the stream, so callers handle one kind of ending.
 */
#include "platform/process/Conversation.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "async/GObjectPtr.h"
#include "async/Gio.h"
#include "async/WorkPriority.h"
#include "platform/process/SubprocessIO.h"

namespace platform::process {

using async::GObjectPtr;

namespace {

// In the helper between fork and exec: its own group, and killed when its starter dies, so
// that no helper outlives a crashed program; below the players for good when asked.
void helperSetup(gpointer lowest) {
  // No lowest nice value here: priority is left to the next step, which applies when the caller
  // asked for it.
  joinOwnGroup(false);
  if (GPOINTER_TO_INT(lowest)) async::lowerForGood();
  // The setting survives exec, so it can be made here before the helper's own code runs. The
  // kernel ties it to the thread that forked, so that thread must outlive the helper.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
}

}  // namespace

// Members go in reverse order: the stream and connection first, then the killer, which ends the
// group if the helper was not seen to end, and the subprocess object last.
struct Conversation::Impl {
  std::string name;
  GObjectPtr<GSubprocess> child;
  GroupKiller killer;
  GObjectPtr<GSocketConnection> connection;
  GObjectPtr<GDataInputStream> lines;
};

Conversation::Conversation(std::vector<std::string> argv, Priority priority)
    : impl_(std::make_unique<Impl>()) {
  if (argv.empty()) throw ProcessError("Kein Programm angegeben");
  impl_->name = argv.front();
  int ends[2];
  // Close-on-exec keeps both ends out of other children; a stray copy of the helper's end would
  // hold the stream open after the helper is gone.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw ProcessError("„" + impl_->name + "“ startet nicht: " + std::strerror(errno));
  }
  GError* error = nullptr;
  GObjectPtr<GSocket> socket = GObjectPtr<GSocket>::adopt(g_socket_new_from_fd(ends[0], &error));
  // On failure the descriptor was not taken over, so both ends are closed by hand. On success the
  // GSocket owns ends[0].
  if (!socket) {
    close(ends[0]);
    close(ends[1]);
    std::string message = error ? error->message : "";
    g_clear_error(&error);
    throw ProcessError("„" + impl_->name + "“ startet nicht: " + message);
  }
  impl_->connection = GObjectPtr<GSocketConnection>::adopt(
      g_socket_connection_factory_create_connection(socket.get()));
  impl_->lines = lineReader(g_io_stream_get_input_stream(G_IO_STREAM(impl_->connection.get())));

  {
    // The launcher owns the helper's ends and closes them when it goes, right after the
    // spawn, so that the helper's end of output reaches us.
    auto launcher =
        GObjectPtr<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
    // The launcher closes each descriptor it takes, so output and input need separate ones for the
    // same socket. The duplicate gets a number of at least 3, clear of the standard streams.
    g_subprocess_launcher_take_stdout_fd(launcher.get(), fcntl(ends[1], F_DUPFD_CLOEXEC, 3));
    g_subprocess_launcher_take_stdin_fd(launcher.get(), ends[1]);
    // The flag travels inside the pointer itself, so there is nothing to allocate or free.
    g_subprocess_launcher_set_child_setup(
        launcher.get(), helperSetup, GINT_TO_POINTER(priority == Priority::belowPlayers), nullptr);
    std::vector<const gchar*> args;
    for (const auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    impl_->child = GObjectPtr<GSubprocess>::adopt(
        g_subprocess_launcher_spawnv(launcher.get(), args.data(), &error));
  }
  if (!impl_->child) {
    std::string message = error ? error->message : "";
    g_clear_error(&error);
    throw ProcessError("„" + impl_->name + "“ startet nicht: " + message);
  }
  impl_->killer.watch(impl_->child.get());
}

Conversation::~Conversation() = default;

// One call at a time: GIO allows a single pending read on a stream.
async::Task<std::optional<std::string>> Conversation::receive() {
  try {
    co_return co_await readLine(impl_->lines.get());
  } catch (const async::GioError&) {
    co_return std::nullopt;
  }
}

// Calls must not overlap, since GIO allows one pending write on a stream. A line end inside `line`
// would reach the helper as two lines.
async::Task<void> Conversation::send(std::string line) {
  line += '\n';
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(impl_->connection.get()));
  // The bytes are reference-counted, so a write cut short by cancellation never reads freed
  // memory.
  auto bytes = std::shared_ptr<GBytes>(g_bytes_new(line.data(), line.size()), g_bytes_unref);
  std::size_t offset = 0;
  // A write may take just part of the bytes. If 4 of 10 go out, the next round sends the 6 from
  // offset 4, as a slice sharing the same memory.
  while (offset < line.size()) {
    auto rest = std::shared_ptr<GBytes>(
        g_bytes_new_from_bytes(bytes.get(), offset, line.size() - offset), g_bytes_unref);
    // Named, not temporaries inside the co_await: GCC 12 destroys such temporaries twice.
    auto start = [out, rest](GCancellable* cancellable, GAsyncReadyCallback cb, gpointer data) {
      g_output_stream_write_bytes_async(out, rest.get(), G_PRIORITY_DEFAULT, cancellable, cb, data);
    };
    auto finish = [](GObject* source, GAsyncResult* result, GError** err) {
      return g_output_stream_write_bytes_finish(G_OUTPUT_STREAM(source), result, err);
    };
    gssize written = 0;
    try {
      written = co_await async::gio(std::move(start), std::move(finish));
    } catch (const async::GioError& e) {
      throw ProcessError("„" + impl_->name + "“ ist nicht mehr erreichbar: " + e.what());
    }
    if (written <= 0) throw ProcessError("„" + impl_->name + "“ ist nicht mehr erreichbar");
    offset += std::size_t(written);
  }
}

// Once the wait has succeeded the killer counts the helper as ended, so the destructor does not
// kill the group again.
async::Task<void> Conversation::finish() {
  co_await waitForEnd(impl_->child.get(), impl_->killer);
  if (auto problem = endProblem(impl_->child.get(), impl_->name)) throw ProcessError(*problem);
}

struct ParentLink::Impl {
  int out = -1;
  GObjectPtr<GDataInputStream> lines;
};

// The order matters: the socket is first saved under a private number of at least 3, close-on-exec
// so that programs the helper starts do not inherit it, and then standard output is pointed at
// standard error. The input stream does not own descriptor 0 and leaves it open.
ParentLink::ParentLink() : impl_(std::make_unique<Impl>()) {
  impl_->out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  auto input = GObjectPtr<GInputStream>::adopt(g_unix_input_stream_new(STDIN_FILENO, FALSE));
  impl_->lines = lineReader(input.get());
}

ParentLink::~ParentLink() {
  if (impl_->out >= 0) close(impl_->out);
}

async::Task<std::optional<std::string>> ParentLink::receive() {
  try {
    co_return co_await readLine(impl_->lines.get());
  } catch (const async::GioError&) {
    co_return std::nullopt;
  }
}

bool ParentLink::send(std::string_view line) {
  std::string text(line);
  text += '\n';
  // Held across the whole loop, because a line may need several writes and another thread's bytes
  // could otherwise land between them.
  std::lock_guard lock(sending_);
  std::size_t done = 0;
  while (done < text.size()) {
    // A socket is written without SIGPIPE; anything else (a terminal, a pipe) plainly.
    ssize_t n = ::send(impl_->out, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(impl_->out, text.data() + done, text.size() - done);
    // Interrupted by a signal before anything was written: the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

}  // namespace platform::process
