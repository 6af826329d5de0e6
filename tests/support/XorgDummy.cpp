/*
 * Runs a real X server as a child process and drives it from tests. The constructor writes a
 * configuration, spawns Xorg and blocks until the server reports its display number, which the
 * other methods use to reach it. Output changes go through the xrandr tool and EDID data through a
 * short-lived Xlib connection, while clicks use GDK's own connection and so need GTK to be running
 * on this server. The destructor stops the process before it deletes the folder with its
 * configuration and log.
 */
#include "support/XorgDummy.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/Patience.h"

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Builds the xorg.conf text. Device hot-plug is off, so the server does not pick up the machine's
// real input devices.
std::string config() {
  std::string c =
      "Section \"ServerFlags\"\n"
      "  Option \"AutoAddDevices\" \"false\"\n"
      "  Option \"AutoEnableDevices\" \"false\"\n"
      "  Option \"DontVTSwitch\" \"true\"\n"
      "EndSection\n"
      "Section \"Device\"\n"
      "  Identifier \"dummy\"\n"
      "  Driver \"dummy\"\n"
      "  VideoRam 512000\n";
  // Ties each output to its own monitor section below, for example DUMMY2 to Monitor2, whose wide
  // sync ranges let the modes made by `place` pass.
  for (int i = 0; i < 4; ++i) {
    c += "  Option \"Monitor-DUMMY" + std::to_string(i) + "\" \"Monitor" + std::to_string(i) +
         "\"\n";
  }
  c += "EndSection\n";
  for (int i = 0; i < 4; ++i) {
    c += "Section \"Monitor\"\n  Identifier \"Monitor" + std::to_string(i) +
         "\"\n  HorizSync 5.0 - 1000.0\n  VertRefresh 5.0 - 200.0\nEndSection\n";
  }
  c += "Section \"Screen\"\n"
       "  Identifier \"screen\"\n"
       "  Device \"dummy\"\n"
       "  Monitor \"Monitor0\"\n"
       "  DefaultDepth 24\n"
       "  SubSection \"Display\"\n"
       "    Depth 24\n"
       "    Virtual 8192 4096\n"
       "  EndSubSection\n"
       "EndSection\n";
  return c;
}

}  // namespace

XorgDummy::XorgDummy() {
  char tmpl[] = "/tmp/vistaro-xorg.XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("Kein temporärer Ordner für Xorg");
  folder_ = tmpl;
  fs::create_directory(folder_ / "conf.d");
  std::ofstream(folder_ / "xorg.conf") << config();

  // Xorg writes its chosen display number into this pipe; the child inherits the write end under
  // the same descriptor number that `-displayfd` names.
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  std::string conf = (folder_ / "xorg.conf").string(), confDir = (folder_ / "conf.d").string(),
              log = (folder_ / "xorg.log").string(), fd = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xorg",        "-noreset",  "-nolisten",  "tcp",
                                   "-config",     conf,        "-configdir", confDir,
                                   "-logfile",    log,         "-displayfd", fd,
                                   "-novtswitch", "-sharevts", "vt1"};
  // These pointers refer to the strings in `args`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid_, "Xorg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end closed, a server that dies early causes end of file
  // below instead of a wait for the full timeout.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    pid_ = -1;
    throw std::runtime_error("Xorg lässt sich nicht starten");
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // A loaded machine can take long to start a server: wait with the tests' common patience.
  constexpr int kWaitMs = int(std::chrono::milliseconds(kPatience).count());
  // Reads byte by byte up to the newline; the timeout starts anew for each byte. End of file or a
  // read error also ends the loop.
  while (poll(&p, 1, kWaitMs) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  // No digit arrived, so the exception carries the last 2000 characters of the server's log, where
  // the cause usually stands.
  if (number.empty()) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    throw std::runtime_error("Xorg startete nicht:\n" +
                             text.substr(text.size() > 2000 ? text.size() - 2000 : 0));
  }
  display_ = ":" + number;
}

std::unique_ptr<XorgDummy> XorgDummy::startAsDisplay(std::string& error) {
  std::unique_ptr<XorgDummy> server;
  try {
    server = std::make_unique<XorgDummy>();
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
  // GTK reads both variables when it opens its display, so they must be set before gtk_init; the 1
  // replaces values from the desktop session.
  setenv("DISPLAY", server->display().c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  return server;
}

XorgDummy::~XorgDummy() {
  // The check matters because kill with -1 would signal every process the user may signal. Waiting
  // reaps the child and ensures that it no longer writes to the folder removed next.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

void XorgDummy::xrandr(const std::string& args) const {
  std::string command = "xrandr -display " + display_ + " " + args + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("xrandr " + args);
  // The server tells its clients about a new configuration only when a client next asks for
  // it (on a desktop the session does so after every hot-plug); ask, as the session would.
  std::system(("xrandr -display " + display_ + " --listmonitors >/dev/null 2>&1").c_str());
}

void XorgDummy::place(const std::string& output, int width, int height, int x, int y) const {
  // A CVT-like mode at 60 Hz: pixel clock = htotal * vtotal * 60.
  int htotal = width + 160, vtotal = height + 30;
  // In MHz, as xrandr expects. For 1920 × 1080 the totals are 2080 and 1110, giving 138.528.
  double clock = htotal * static_cast<double>(vtotal) * 60 / 1e6;
  char mode[64], line[256];
  std::snprintf(mode, sizeof mode, "%dx%d_test", width, height);
  std::snprintf(line, sizeof line, "%s %.4f %d %d %d %d %d %d %d %d", mode, clock, width,
                width + 48, width + 80, htotal, height, height + 3, height + 8, vtotal);
  // The mode may exist already from an earlier placement.
  std::system(("xrandr -display " + display_ + " --newmode " + line + " >/dev/null 2>&1").c_str());
  // The results of this call and the one before are ignored; a mode that is really missing makes
  // the checked call below throw.
  std::system(
      ("xrandr -display " + display_ + " --addmode " + output + " " + mode + " >/dev/null 2>&1")
          .c_str());
  xrandr("--output " + output + " --mode " + mode + " --pos " + std::to_string(x) + "x" +
         std::to_string(y));
}

void XorgDummy::setEdid(const std::string& output, const std::vector<std::uint8_t>& edid) const {
  Display* dpy = XOpenDisplay(display_.c_str());
  if (!dpy) throw std::runtime_error("keine Verbindung zu " + display_);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
  bool found = false;
  for (int i = 0; res && i < res->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(dpy, res, res->outputs[i]);
    if (info && output == info->name) {
      // Format 8 means that the element count is the number of bytes.
      XRRChangeOutputProperty(dpy, res->outputs[i], XInternAtom(dpy, "EDID", False), XA_INTEGER, 8,
                              PropModeReplace, edid.data(), static_cast<int>(edid.size()));
      found = true;
    }
    if (info) XRRFreeOutputInfo(info);
  }
  if (res) XRRFreeScreenResources(res);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  // Thrown only after the resources and the connection are released.
  if (!found) throw std::runtime_error("kein Ausgang " + output);
}

std::uint32_t XorgDummy::outputOf(GdkMonitor* monitor) {
  // X resource ids fit into 32 bits, although Xlib's type is wider on 64-bit systems.
  return static_cast<std::uint32_t>(gdk_x11_monitor_get_output(monitor));
}

void XorgDummy::click(int x, int y) {
  Display* xd = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // Screen -1 is the one the pointer is on. The pointer moves first, so that press and release
  // land at (x, y).
  XTestFakeMotionEvent(xd, -1, x, y, 0);
  XTestFakeButtonEvent(xd, 1, True, 0);
  XTestFakeButtonEvent(xd, 1, False, 0);
  // Sends the queued events without waiting for their effect; the caller has to run the main loop
  // to see it.
  XFlush(xd);
}

}  // namespace testsupport
