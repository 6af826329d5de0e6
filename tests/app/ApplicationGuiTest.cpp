#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/PrivateServers.h"
#include "core/AppConfig.h"
#include "platform/PrivateKeyring.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

// Xlib's macros clash with GoogleTest's names: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using testsupport::PrivateBus;
using testsupport::PrivateXvfb;
using testsupport::TempDir;

// The program as a user starts it, in folders, a session bus and an X server of its own, so
// the single instance is decided on this test's bus, its hot key is its own, and nothing of
// the surrounding session is touched.
class ProgramSession {
 public:
  // On `bus` (a session bus address) in place of a bus of its own, when given.
  explicit ProgramSession(std::string bus = {}) : busAddress_(std::move(bus)) {}
  ~ProgramSession() {
    for (GPid pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  const std::string& display() const { return x_.display(); }
  std::filesystem::path appFolder() const { return folder_ / "data" / "QUORVEL Vistaro"; }
  std::filesystem::path logFile() const { return appFolder() / "vistaro.log"; }
  std::filesystem::path autostartEntry() const {
    return folder_ / "config" / "autostart" / "de.quorvel.Vistaro.desktop";
  }
  std::filesystem::path settingsFile() const {
    return folder_ / "config" / "QUORVEL Vistaro" / "einstellungen.ini";
  }

  GPid start(std::vector<std::string> args = {}, const std::vector<std::string>& extraEnv = {}) {
    args.insert(args.begin(), VISTARO_PROGRAM);
    return startProgram(std::move(args), extraEnv);
  }

  // `args` (the program's file first) in this session's X server, bus and folders.
  GPid startProgram(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = {
        "DISPLAY=" + x_.display(),
        "DBUS_SESSION_BUS_ADDRESS=" + (busAddress_.empty() ? bus_.address() : busAddress_),
        "XDG_DATA_HOME=" + (folder_ / "data").string(),
        "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
        "XDG_CACHE_HOME=" + (folder_ / "cache").string(),
        "HOME=" + folder_.path().string(),
        "PATH=" + std::string(g_getenv("PATH")),
        "NO_AT_BRIDGE=1",
    };
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return spawn(args, env);
  }

  // Another program on this session's X server, ended with the session.
  GPid startBeside(std::vector<std::string> args) {
    return spawn(
        std::move(args), {"DISPLAY=" + x_.display(), "PATH=" + std::string(g_getenv("PATH"))},
        G_SPAWN_SEARCH_PATH_FROM_ENVP | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  }

  GPid spawn(std::vector<std::string> args, std::vector<std::string> env, int flags = 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), envp.data(),
                       GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | flags), nullptr, nullptr, &pid,
                       &error)) {
      std::string message = error->message;
      g_clear_error(&error);
      throw std::runtime_error("Programm startet nicht: " + message);
    }
    running_.push_back(pid);
    return pid;
  }

  // The exit status, or none when the process has not ended within `limit`.
  std::optional<int> waitExit(GPid pid, std::chrono::milliseconds limit = 15s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(running_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::ifstream in(logFile());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  bool waitForLog(const std::string& text, std::chrono::milliseconds limit = 20s,
                  long times = 1) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (logCount(text) >= times) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  long logCount(const std::string& text) const {
    auto lines = logLines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const auto& line) { return line.find(text) != std::string::npos; });
  }

 private:
  PrivateXvfb x_;
  PrivateBus bus_;
  std::string busAddress_;
  TempDir folder_;
  std::vector<GPid> running_;
};

// The process that made a window (_NET_WM_PID), 0 when unknown.
long windowPid(Display* x, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    if (count == 1) pid = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return pid;
}

// The first window on the root of the program running as `pid` that is on the screen and whose
// legacy name (Latin-1) and geometry `match`; 0 when there is none.
Window mappedWindow(
    Display* x, GPid pid,
    const std::function<bool(const std::string&, const XWindowAttributes&)>& match) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes{};
    XGetWindowAttributes(x, children[i], &attributes);
    if (XFetchName(x, children[i], &name) && name) {
      if (attributes.map_state == IsViewable && match(name, attributes) &&
          windowPid(x, children[i]) == pid) {
        found = children[i];
      }
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

// The main window of the program running as `pid` while it is on the screen; 0 otherwise.
// Other tests may run their own copies on the same X server at the same time.
Window shownMainWindow(Display* x, GPid pid) {
  return mappedWindow(x, pid, [](const std::string& name, const XWindowAttributes& a) {
    return name == "QUORVEL Vistaro" && a.width >= 1000;
  });
}

// Whether the main window of the program running as `pid` is on the screen.
bool mainWindowShown(const std::string& display, GPid pid) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  bool shown = shownMainWindow(x, pid) != 0;
  XCloseDisplay(x);
  return shown;
}

bool waitForMainWindow(const std::string& display, GPid pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (mainWindowShown(display, pid)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Started at login after setup: the program runs without a main window. None when it did not
// start.
std::optional<GPid> startAtLoginAfterSetup(ProgramSession& session) {
  core::AppConfig config;
  config.setupDone = true;
  testsupport::writeFile(session.appFolder() / "config.json", core::encodeConfig(config));
  GPid pid = session.start({"--at-login"});
  if (!session.waitForLog("Anwendung gestartet")) return std::nullopt;
  std::this_thread::sleep_for(500ms);
  return pid;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A window taken in by an XEmbed tray: it carries the embedding's property and no longer sits
// on the root window.
bool anEmbeddedWindowUnder(Display* x, Window window, Atom embedInfo) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, window, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (window != root &&
        XGetWindowProperty(x, children[i], embedInfo, 0, 2, False, AnyPropertyType, &type, &format,
                           &items, &after, &data) == Success &&
        data) {
      found = items > 0;
      XFree(data);
    }
    found = found || anEmbeddedWindowUnder(x, children[i], embedInfo);
  }
  if (children) XFree(children);
  return found;
}

// On a desktop without an indicator area the status item stands in the XEmbed tray; GTK must
// not report a critical error on the way (such errors end the program here).
TEST(ApplicationGuiTest, AnXEmbedTrayTakesTheStatusIconWithoutACriticalError) {
  ProgramSession session;
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_NE(x, nullptr);
  session.startBeside({"trayer", "--expand", "true", "--widthtype", "request"});
  Atom tray = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
  ASSERT_TRUE(waitUntil([&] { return XGetSelectionOwner(x, tray) != 0; }));
  GPid pid = session.start({}, {"G_DEBUG=fatal-criticals"});
  Atom embedInfo = XInternAtom(x, "_XEMBED_INFO", False);
  EXPECT_TRUE(waitUntil([&] { return anEmbeddedWindowUnder(x, DefaultRootWindow(x), embedInfo); }))
      << "das Symbol erschien nicht im Infobereich";
  XCloseDisplay(x);
  // A critical error in the embedding's last steps would end the program within this span.
  EXPECT_FALSE(session.waitExit(pid, 1s));
  kill(pid, SIGTERM);
  EXPECT_EQ(session.waitExit(pid), 0);
}

TEST(ApplicationGuiTest, ASecondLaunchReopensTheFirstInstance) {
  ProgramSession session;
  auto started = startAtLoginAfterSetup(session);
  ASSERT_TRUE(started);
  GPid first = *started;
  EXPECT_FALSE(mainWindowShown(session.display(), first));

  GPid second = session.start();
  EXPECT_EQ(session.waitExit(second), 0);
  EXPECT_TRUE(waitForMainWindow(session.display(), first, 10s));

  kill(first, SIGTERM);
  EXPECT_EQ(session.waitExit(first), 0);
  // The second launch handed over before it touched the log.
  auto lines = session.logLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const auto& l) { return l.find("Anwendung") != std::string::npos; }),
            2);
}

// The desktop hands "quorvel-vt" addresses to this program; one that arrives while no browser
// sign-in waits is dropped, and neither it nor its token reaches the log.
TEST(ApplicationGuiTest, TheCallbackSchemeIsClaimedAndAStrayCallbackIsDropped) {
  ProgramSession session;
  auto started = startAtLoginAfterSetup(session);
  ASSERT_TRUE(started);
  GPid first = *started;
  auto mimeapps = session.settingsFile().parent_path().parent_path() / "mimeapps.list";
  std::string handlers;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (handlers.find("x-scheme-handler/quorvel-vt=de.quorvel.Vistaro.desktop") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(mimeapps);
    handlers.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(handlers.find("x-scheme-handler/quorvel-vt=de.quorvel.Vistaro.desktop"),
            std::string::npos)
      << handlers;

  GPid second = session.start({"quorvel-vt://auth?state=fremd&token=geheim.token.wert"});
  EXPECT_EQ(session.waitExit(second), 0);
  // It arrives like a second launch: the main window opens.
  EXPECT_TRUE(waitForMainWindow(session.display(), first, 10s));
  kill(first, SIGTERM);
  EXPECT_EQ(session.waitExit(first), 0);
  for (const auto& line : session.logLines()) {
    EXPECT_EQ(line.find("geheim"), std::string::npos) << line;
    EXPECT_EQ(line.find("quorvel-vt:"), std::string::npos) << line;
  }
}

TEST(ApplicationGuiTest, TerminationSignalsEndWithTheLogsLastLine) {
  for (int signal : {SIGTERM, SIGINT}) {
    ProgramSession session;
    GPid pid = session.start();
    ASSERT_TRUE(session.waitForLog("Anwendung gestartet"));
    EXPECT_TRUE(waitForMainWindow(session.display(), pid, 10s));
    kill(pid, signal);
    EXPECT_EQ(session.waitExit(pid), 0) << signal;
    auto lines = session.logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("INFO Anwendung beendet"), std::string::npos) << lines.back();
  }
}

// A program killed during a job leaves its temporary files (downloaded videos, a 3D run's
// folder) and the store's partial files; the next start removes them and keeps the videos.
TEST(ApplicationGuiTest, TheNextStartRemovesWhatAKilledJobLeft) {
  ProgramSession session;
  const auto work = session.appFolder() / "Zwischendateien";
  const auto store = session.appFolder() / "Seitenvideos";
  const std::string key = "0123456789abcdef-00000001";
  const std::vector<std::filesystem::path> left = {
      work / "alt-1b4e28ba-2fa1-11d2-883f-0016d3cca427.mp4",
      work / "seam-a-1b4e28ba-2fa1-11d2-883f-0016d3cca427.mp4",
      work / "3dv2-1b4e28ba-2fa1-11d2-883f-0016d3cca427" / "bilder" / "1.jpg",
      store / (key + ".teil"),
      store / (key + ".teil1-0.mp4"),
      store / (key + ".flick2.mp4"),
  };
  for (const auto& file : left) {
    std::filesystem::create_directories(file.parent_path());
    testsupport::writeFile(file, "half");
  }
  testsupport::writeFile(store / ("fedcba9876543210-00000002.mp4"), "video");

  GPid pid = session.start();
  ASSERT_TRUE(session.waitForLog("Anwendung gestartet"));
  for (const auto& file : left) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  EXPECT_TRUE(std::filesystem::is_empty(work));
  EXPECT_TRUE(std::filesystem::exists(store / "fedcba9876543210-00000002.mp4"));
  kill(pid, SIGTERM);
  EXPECT_EQ(session.waitExit(pid), 0);
}

TEST(ApplicationGuiTest, TheHotKeyOpensTheMainWindowOutsideTheKiosk) {
  ProgramSession session;
  auto started = startAtLoginAfterSetup(session);
  ASSERT_TRUE(started);
  GPid pid = *started;
  ASSERT_FALSE(mainWindowShown(session.display(), pid));

  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_NE(x, nullptr);
  for (bool down : {true, false}) {
    for (KeySym key : {XK_Control_L, XK_Alt_L, XK_Super_L, XK_k}) {
      XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), down, CurrentTime);
    }
  }
  XCloseDisplay(x);
  EXPECT_TRUE(waitForMainWindow(session.display(), pid, 10s));
  kill(pid, SIGTERM);
  EXPECT_EQ(session.waitExit(pid), 0);
}

TEST(ApplicationGuiTest, TheMainWindowKeepsItsShortcutsAfterItWasClosedAndOpenedAgain) {
  ProgramSession session;
  GPid pid = session.start();
  ASSERT_TRUE(waitForMainWindow(session.display(), pid, 20s));
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_NE(x, nullptr);
  auto shown = [&] { return shownMainWindow(x, pid); };
  auto closeByShortcut = [&] {
    Window window = shown();
    XSetInputFocus(x, window, RevertToParent, CurrentTime);
    XSync(x, False);
    for (bool down : {true, false}) {
      for (KeySym key : {XK_Control_L, XK_w}) {
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), down, CurrentTime);
      }
    }
    XSync(x, False);
    return waitUntil([&] { return shown() == 0; });
  };
  // Strg+W closes it, then a second launch brings it back: twice, so the second close
  // works on a window that was hidden and shown again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(waitUntil([&] { return shown() != 0; })) << round;
    EXPECT_TRUE(closeByShortcut()) << round;
    GPid again = session.start();
    EXPECT_EQ(session.waitExit(again), 0);
  }
  XCloseDisplay(x);
  kill(pid, SIGTERM);
  EXPECT_EQ(session.waitExit(pid), 0);
}

TEST(ApplicationGuiTest, TheMainWindowsFrameSurvivesAQuitWithTheWindowOpen) {
  ProgramSession session;
  GPid pid = session.start();
  ASSERT_TRUE(waitForMainWindow(session.display(), pid, 20s));
  Display* x = XOpenDisplay(session.display().c_str());
  ASSERT_NE(x, nullptr);
  Window window = shownMainWindow(x, pid);
  XMoveWindow(x, window, 123, 87);
  XSync(x, False);
  EXPECT_TRUE(waitUntil([&] {
    XWindowAttributes attributes{};
    XGetWindowAttributes(x, window, &attributes);
    return attributes.x == 123 && attributes.y == 87;
  }));
  XCloseDisplay(x);
  // The program asks the X server where its window is when it saves the frame.
  kill(pid, SIGTERM);
  EXPECT_EQ(session.waitExit(pid), 0);
  std::ifstream in(session.settingsFile());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("mainWindowFrame=123,87,"), std::string::npos) << text;
}

// The player window of the screen `screen` ("QUORVEL · " and its name; the legacy window name
// carries it in Latin-1) of the program running as `pid`, mapped on the screen with the size of
// `width` × `height` at the origin (a whole display); false while there is none.
bool playerWindowShown(const std::string& display, GPid pid, const std::string& screen, int width,
                       int height) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  bool found = mappedWindow(x, pid, [&](const std::string& name, const XWindowAttributes& a) {
                 return name.starts_with("QUORVEL ") && name.ends_with(" " + screen) && a.x == 0 &&
                        a.y == 0 && a.width == width && a.height == height;
               }) != 0;
  XCloseDisplay(x);
  return found;
}

// The command line of a desktop entry's Exec key; empty when there is none.
std::vector<std::string> execLine(const std::filesystem::path& entry) {
  std::vector<std::string> out;
  GKeyFile* keys = g_key_file_new();
  if (g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      for (gchar** a = argv; *a; ++a) out.emplace_back(*a);
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(keys);
  return out;
}

// A first start runs the wizard's last steps to "Einrichtung abschließen und Kiosk-Modus
// starten" with autostart on; the program then ends as in a power loss, and the desktop starts
// it from its autostart entry at the next login: the players are back on their display in the
// kiosk, and no management window opens.
TEST(ApplicationGuiTest, AfterTheWizardsKioskFinishAKilledProgramComesBackAtLogin) {
  testsupport::PrivateKeyring keyring;  // this process's session bus from here on
  ProgramSession session(g_getenv("DBUS_SESSION_BUS_ADDRESS"));
  testsupport::PrivateServer server({VISTARO_DEMO_SERVER, "0"});
  const std::string base = server.line().substr(server.line().find("http://"));
  std::filesystem::create_directories(session.settingsFile().parent_path());
  testsupport::writeFile(session.settingsFile(),
                         "[Vorgaben]\nserverURL=" + base + "\nplayURL=" + base + "\n");

  GPid first = session.startProgram(
      {VISTARO_WIZARD_FIRST_RUN, VISTARO_PROGRAM, "demo@quorvel.test", "demo"});
  ASSERT_TRUE(session.waitForLog("Kiosk-Modus aktiviert", testsupport::kPatience));
  ASSERT_TRUE(session.waitForLog("Player „Schaufenster“ auf Display", testsupport::kPatience));
  ASSERT_TRUE(waitUntil(
      [&] { return playerWindowShown(session.display(), first, "Schaufenster", 1920, 1080); },
      testsupport::kPatience));
  ASSERT_FALSE(session.waitExit(first, 0ms)) << "der erste Start endete vorzeitig";
  kill(first, SIGKILL);
  ASSERT_TRUE(session.waitExit(first));

  // As the desktop starts the entry at login.
  auto command = execLine(session.autostartEntry());
  ASSERT_GE(command.size(), 2u);
  EXPECT_EQ(command.front(), VISTARO_PROGRAM);
  EXPECT_NE(std::find(command.begin(), command.end(), "--at-login"), command.end());
  GPid again = session.startProgram(command);
  EXPECT_TRUE(session.waitForLog("Kiosk-Modus aktiviert", testsupport::kPatience, 2));
  EXPECT_TRUE(waitUntil(
      [&] { return playerWindowShown(session.display(), again, "Schaufenster", 1920, 1080); },
      testsupport::kPatience));
  EXPECT_EQ(session.logCount("Player „Schaufenster“ auf Display"), 2);
  EXPECT_FALSE(mainWindowShown(session.display(), again));
  EXPECT_FALSE(session.waitExit(again, 0ms));
}

}  // namespace
