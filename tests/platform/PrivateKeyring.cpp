/*
 * Runs a D-Bus daemon and a gnome-keyring-daemon of its own for tests and steers them through
 * signals. The constructor writes the bus configuration, starts the bus, puts the address it
 * prints into the environment and only then calls `startKeyring`, which reads it from there.
 * `restart` replaces just the keyring process, so the bus and the folder with the keyring files
 * carry over. `pause` and `resume` wait until /proc shows that the signal has taken effect. `stop`
 * ends both processes and deletes the folder, for the destructor as well as for a constructor that
 * fails midway.
 */
#include "PrivateKeyring.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include <glib/gstdio.h>

#include "support/RunTask.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Takes over `error` and frees it after copying the text, so the caller must not use its pointer
// again. Null is allowed and gives a general text.
std::string takeMessage(GError* error) {
  std::string text = error ? error->message : "unbekannter Fehler";
  g_clear_error(&error);
  return text;
}

// A file that cannot be opened gives an empty string, which `allThreads` relies on when a thread
// ends between being listed and being read.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the keyring daemon owns its bus name and has a default collection.
bool keyringReady(GDBusConnection* bus) {
  // Asks the bus itself first, so that no call goes to a name without an owner. Any failure or a
  // wait beyond 1000 ms counts as not ready, and `startKeyring` asks again.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) return false;
  reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                      "org.freedesktop.Secret.Service", "ReadAlias",
                                      g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!reply) return false;
  // "&o" lends a pointer into `reply`, so the path must be compared before the unref.
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  // The Secret Service answers "/" when no collection has the alias.
  bool ready = std::string(path) != "/";
  g_variant_unref(reply);
  return ready;
}

// Whether every thread of process `pid` is stopped (or `stopped` false: none is), read from
// /proc. A signal takes effect some time after it was sent, later on a busy machine.
bool allThreads(const std::string& pid, bool stopped) {
  std::error_code ec;
  bool any = false;
  // With `ec`, a process that has gone gives an empty range instead of an exception.
  for (const auto& task : fs::directory_iterator("/proc/" + pid + "/task", ec)) {
    std::string stat = readText(task.path() / "stat");
    // The state letter follows the command name, which is in parentheses and may itself contain
    // ")" or spaces; hence the search from the end. In "12 (a b) S 1" the last ")" is at 7 and the
    // state "S" at 9.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    const char state = stat[close + 2];
    // "T" is stopped by a signal, "t" by a tracer. One thread in the wrong state settles it: an
    // "S" while waiting for a stop returns false.
    if ((state == 'T' || state == 't') != stopped) return false;
    any = true;
  }
  // False if no thread could be read, so a vanished process does not pass for stopped or running.
  return any;
}

void waitForThreads(GSubprocess* process, bool stopped) {
  const std::string pid = g_subprocess_get_identifier(process);
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!allThreads(pid, stopped)) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("gnome-keyring-daemon hielt nicht an oder lief nicht weiter");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

PrivateKeyring::PrivateKeyring() {
  GError* error = nullptr;
  gchar* made = g_dir_make_tmp("vistaro-keyring-XXXXXX", &error);
  if (!made) throw std::runtime_error("Temporärer Ordner nicht anlegbar: " + takeMessage(error));
  dir_ = made;
  g_free(made);
  fs::create_directories(dir_ / "data");
  fs::create_directories(dir_ / "run");
  // The XDG rules ask for a runtime folder that only its owner can access.
  fs::permissions(dir_ / "run", fs::perms::owner_all);

  // The destructor does not run for an object whose constructor throws, so the handler has to end
  // the processes and delete the folder itself.
  try {
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";

    auto config = "--config-file=" + (dir_ / "bus.conf").string();
    // Without forking, the daemon stays the very child that `stop` can end and wait for. It prints
    // its address to the pipe, and reading that line also waits until there is one.
    bus_ = async::GObjectPtr<GSubprocess>::adopt(
        g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", config.c_str(),
                         "--nofork", "--print-address=1", nullptr));
    if (!bus_) throw std::runtime_error("dbus-daemon startete nicht: " + takeMessage(error));
    auto lines = async::GObjectPtr<GDataInputStream>::adopt(
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(bus_.get())));
    gchar* address = g_data_input_stream_read_line(lines.get(), nullptr, nullptr, &error);
    // Null means a read error or that the daemon ended without printing; an empty line is no use
    // either.
    if (!address || !*address) {
      g_free(address);
      throw std::runtime_error("dbus-daemon nannte keine Adresse: " + takeMessage(error));
    }
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address, TRUE);
    g_free(address);
    startKeyring();
  } catch (...) {
    stop();
    throw;
  }
}

void PrivateKeyring::startKeyring() {
  GError* error = nullptr;
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  auto launcher = async::GObjectPtr<GSubprocessLauncher>::adopt(
      g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDIN_PIPE));
  g_subprocess_launcher_setenv(launcher.get(), "DBUS_SESSION_BUS_ADDRESS", address, TRUE);
  // This folder outlives the single daemon, so items saved before a `restart` are there for the
  // next one.
  g_subprocess_launcher_setenv(launcher.get(), "XDG_DATA_HOME", (dir_ / "data").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher.get(), "XDG_RUNTIME_DIR", (dir_ / "run").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher.get(), "HOME", dir_.c_str(), TRUE);
  g_subprocess_launcher_set_stdout_file_path(launcher.get(), (dir_ / "keyring.log").c_str());
  g_subprocess_launcher_set_stderr_file_path(launcher.get(), (dir_ / "keyring.log").c_str());
  keyring_ = async::GObjectPtr<GSubprocess>::adopt(
      g_subprocess_launcher_spawn(launcher.get(), &error, "gnome-keyring-daemon", "--foreground",
                                  "--unlock", "--components=secrets", nullptr));
  if (!keyring_) {
    throw std::runtime_error("gnome-keyring-daemon startete nicht: " + takeMessage(error));
  }
  // The login keyring's password on stdin; the daemon creates and unlocks the keyring.
  GOutputStream* in = g_subprocess_get_stdin_pipe(keyring_.get());
  // Must be the same on every start, or the daemon could not unlock the keyring that an earlier
  // run created.
  g_output_stream_write_all(in, "pw", 2, nullptr, nullptr, nullptr);
  // Closing the pipe marks the end of the password.
  g_output_stream_close(in, nullptr, nullptr);

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) throw std::runtime_error("Sitzungsbus nicht erreichbar: " + takeMessage(error));
  // The bus goes away with this object; that must not end the test process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool ready = false;
  // Readiness is checked before the time, so there is at least one attempt, and success ends the
  // loop even at the deadline.
  while (!(ready = keyringReady(bus)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  g_object_unref(bus);
  if (!ready) {
    // Copies the log into the message now, since the constructor's handler deletes the folder
    // before the exception reaches the caller.
    throw std::runtime_error(
        "gnome-keyring-daemon stellte keinen entsperrten Schlüsselbund bereit. Ausgabe:\n" +
        readText(dir_ / "keyring.log"));
  }
}

void PrivateKeyring::restart() {
  g_subprocess_force_exit(keyring_.get());
  // The old process must be gone before the new one opens the same keyring files.
  g_subprocess_wait(keyring_.get(), nullptr, nullptr);
  keyring_.reset();
  startKeyring();
}

void PrivateKeyring::pause() {
  // SIGSTOP cannot be caught or ignored, and the daemon's connections stay open, so it keeps its
  // bus name.
  g_subprocess_send_signal(keyring_.get(), SIGSTOP);
  waitForThreads(keyring_.get(), true);
}

void PrivateKeyring::resume() {
  g_subprocess_send_signal(keyring_.get(), SIGCONT);
  waitForThreads(keyring_.get(), false);
}

PrivateKeyring::~PrivateKeyring() { stop(); }

void PrivateKeyring::stop() {
  // The keyring goes before the bus it is connected to. Either may be null if the constructor
  // failed early. The forced exit also ends a daemon that is still paused.
  for (auto* process : {&keyring_, &bus_}) {
    if (*process) {
      g_subprocess_force_exit(process->get());
      g_subprocess_wait(process->get(), nullptr, nullptr);
      process->reset();
    }
  }
  std::error_code ignored;
  // The overload with an error code does not report a failed deletion by throwing, which would be
  // fatal in the destructor and would hide the first error in the constructor.
  fs::remove_all(dir_, ignored);
}

}  // namespace testsupport
