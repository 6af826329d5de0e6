// The main loop while the account has many screens or this machine many saved assignments: the
// management window's root view on a real application state, signed in at the fake server (run
// as a child process, so that its replies cost this loop nothing), with the displays page
// showing an unassigned display, and the status item's menu following the state as the program
// keeps it. Meanwhile the screen list is fetched every 2 s (between two
// fetches 1 % of the screens change their online state) and a player reports a change of
// status every 100 ms. A 10 ms timer measures the loop: the longest gap between two of its
// ticks and the 99th percentile of the gaps, over 10 s, with the main window open and after it
// was closed; and the longest gap while the window opened. Five runs of each case (BENCH_RUNS),
// each with its load average. Figures are printed, never checked. Needs a display:
//
//   bash scripts/test-session build/bench/bench_screen_list
//
// BENCH_SECONDS=N measures N seconds per run instead of 10.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <glib.h>
#include <gtkmm/window.h>
#include <sys/wait.h>
#include <unistd.h>

#include "NoKiosk.h"
#include "Runs.h"
#include "app/AppState.h"
#include "app/StatusMenu.h"
#include "app/StatusMenuState.h"
#include "async/Clock.h"
#include "async/Runtime.h"
#include "async/Timer.h"
#include "core/ConfigStore.h"
#include "core/Keychain.h"
#include "core/Log.h"
#include "platform/MemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "playback/FakePlayers.h"
#include "playback/LocalVideos.h"
#include "support/FakeServer.h"
#include "support/RunTask.h"
#include "support/ScannedDisplay.h"
#include "support/Screenshot.h"
#include "support/TempDir.h"
#include "support/ViewTheme.h"
#include "ui/shell/RootView.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::Json;

// ---- the server, in a child process ----

// The account's screens: "dev-0" … , every third one online, each with one page.
void fillAccount(testsupport::FakeServer& server, int screens) {
  auto& account = server.account();
  account.devices.clear();
  for (int i = 0; i < screens; ++i) {
    const std::string n = std::to_string(i);
    account.devices.push_back({{"id", "dev-" + n},
                               {"device_code", "C" + n},
                               {"name", "Bildschirm " + n},
                               {"online", i % 3 == 0},
                               {"page_ids", Json::array({"p-1"})},
                               {"orientation", "landscape"}});
  }
}

int serveAccount(int screens) {
  async::initMainThread();
  testsupport::FakeServer server;
  fillAccount(server, screens);
  std::printf("%s\n", server.base().c_str());
  std::fflush(stdout);
  // Every second 1 % of the screens (at least one) change their online state, until the bench
  // ends this process.
  std::size_t next = 0;
  auto flip = [&] {
    auto& devices = server.account().devices;
    const std::size_t count = std::max<std::size_t>(1, devices.size() / 100);
    for (std::size_t i = 0; i < count; ++i) {
      auto& d = devices[(next++ * 7919) % devices.size()];
      d["online"] = !d["online"].get<bool>();
    }
  };
  auto nextFlip = Clock::now() + std::chrono::seconds(1);
  g_timeout_add(
      100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  for (;;) {
    g_main_context_iteration(nullptr, TRUE);
    if (Clock::now() >= nextFlip) {
      flip();
      nextFlip += std::chrono::seconds(1);
    }
  }
}

// The server child: started with this program's own file, ended with the run.
class ServerProcess {
 public:
  explicit ServerProcess(int screens) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      const std::string count = std::to_string(screens);
      execl("/proc/self/exe", "bench_screen_list", "--server", count.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    char line[256] = {};
    std::size_t used = 0;
    while (used + 1 < sizeof line) {
      const ssize_t got = read(out[0], line + used, 1);
      if (got <= 0 || line[used] == '\n') break;
      ++used;
    }
    line[used] = 0;
    close(out[0]);
    base_ = line;
    if (base_.rfind("http://", 0) != 0) throw std::runtime_error("Server startete nicht");
  }
  ~ServerProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  const std::string& base() const { return base_; }

 private:
  pid_t pid_ = -1;
  std::string base_;
};

// ---- the program's side ----

// Gaps between the ticks of a 10 ms timer.
class LoopProbe {
 public:
  LoopProbe() : last_(Clock::now()) { source_ = g_timeout_add(10, &LoopProbe::tick, this); }
  ~LoopProbe() { g_source_remove(source_); }
  LoopProbe(const LoopProbe&) = delete;
  LoopProbe& operator=(const LoopProbe&) = delete;

  // Forgets what was measured so far.
  void restart() {
    gaps_.clear();
    last_ = Clock::now();
  }
  double longestMs() const {
    return gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end());
  }
  double percentileMs(double p) const {
    if (gaps_.empty()) return 0;
    std::vector<double> sorted = gaps_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))];
  }
  std::size_t ticks() const { return gaps_.size(); }

 private:
  static gboolean tick(gpointer self) {
    auto* probe = static_cast<LoopProbe*>(self);
    const auto now = Clock::now();
    probe->gaps_.push_back(std::chrono::duration<double, std::milli>(now - probe->last_).count());
    probe->last_ = now;
    return G_SOURCE_CONTINUE;
  }

  guint source_ = 0;
  Clock::time_point last_;
  std::vector<double> gaps_;
};

// Calls `fn` every `ms` milliseconds while it exists.
class Every {
 public:
  Every(unsigned ms, std::function<void()> fn) : fn_(std::move(fn)) {
    source_ = g_timeout_add(ms, &Every::fire, this);
  }
  ~Every() { g_source_remove(source_); }
  Every(const Every&) = delete;
  Every& operator=(const Every&) = delete;

 private:
  static gboolean fire(gpointer self) {
    static_cast<Every*>(self)->fn_();
    return G_SOURCE_CONTINUE;
  }
  std::function<void()> fn_;
  guint source_ = 0;
};

struct Case {
  int screens;
  int assignments;  // saved for the first screens of the account, on displays not attached
};

struct Figures {
  double openingMs = 0;
  double openLongestMs = 0, openP99Ms = 0;
  double closedLongestMs = 0, closedP99Ms = 0;
};

double measureSeconds() {
  const char* text = std::getenv("BENCH_SECONDS");
  const double s = text ? std::atof(text) : 0;
  return s > 0 ? s : 10;
}

void runFor(double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
}

Figures runOnce(const Case& c) {
  ServerProcess serverProcess(c.screens);
  testsupport::TempDir folder;
  core::Log log(folder.path());
  platform::UserDefaults defaults(folder / "einstellungen.ini");
  defaults.set("serverURL", serverProcess.base());
  defaults.set("playURL", serverProcess.base());
  auto secrets = std::make_shared<platform::MemorySecretStore>();
  core::Keychain keychain(secrets, log);
  testsupport::runTask(keychain.save("demo-token", core::Keychain::kToken));
  core::AppConfig config;
  config.setupDone = true;
  for (int i = 0; i < c.assignments; ++i) {
    const std::string n = std::to_string(i);
    core::Assignment a;
    a.displayKey = "weg-" + n;
    a.fingerprint.name = "Früheres Display " + n;
    a.deviceID = "dev-" + n;
    a.deviceCode = "C" + n;
    a.name = "Bildschirm " + n;
    config.assignments.push_back(a);
  }
  core::ConfigStore(folder.path(), log).save(config);
  playback::LocalVideos videos(folder / "Seitenvideos");
  testsupport::FakeWorld world;

  app::AppEnvironment env;
  env.log = &log;
  env.defaults = &defaults;
  env.secrets = secrets;
  env.folder = folder.path();
  env.videos = &videos;
  env.player = world.environment(log);
  env.watchNetwork = false;
  env.scanDisplays = [](const std::optional<core::HardwareSnapshot>&) {
    return std::vector<core::DisplayService::Found>{
        {testsupport::display("L", "Schaufenster", 0, 0), {}},
        {testsupport::display("R", "Theke", 1920, 0), {}}};
  };
  env.displayNotices = core::DisplayWatcher::Source::none;
  env.hardwareSnapshot = []() -> async::Task<std::optional<core::HardwareSnapshot>> {
    co_return core::HardwareSnapshot{};
  };
  env.loadRoot = folder / "load";
  env.kiosk = std::make_unique<bench::NoKiosk>();
  env.identifyCard = [](const core::IdentifyOverlay::Entry&) {
    return std::make_unique<core::IdentifyOverlay::Card>();
  };
  env.version = "bench";

  auto state = std::make_unique<app::AppState>(std::move(env));
  state->start();
  if (!testsupport::runLoopUntil(
          [&] {
            return state->session().auth.get() == app::AppState::Auth::signedIn &&
                   state->session().remoteLoaded.get();
          },
          std::chrono::seconds(60))) {
    throw std::runtime_error("Anmeldung am Server gelang nicht");
  }
  state->displays().selectedDisplayKey.set("L");
  // What the program does besides its window on the same changes: the status item's menu.
  async::WorkItem menuSoon;
  std::vector<app::StatusMenuItem> menu;
  auto menuChanged = [&](const auto&) {
    menuSoon.soon([&] { menu = app::statusMenu(app::statusMenuInput(*state)); });
  };
  std::vector<async::Subscription> menuFollows;
  menuFollows.push_back(state->config.subscribe(menuChanged));
  menuFollows.push_back(state->displays().list.subscribe(menuChanged));
  menuFollows.push_back(state->displays().playerStatuses.subscribe(menuChanged));
  menuFollows.push_back(state->session().remoteDevices.subscribe(menuChanged));
  menuFollows.push_back(state->session().remoteLoaded.subscribe(menuChanged));

  Figures f;
  LoopProbe probe;
  Gtk::Window window;
  window.set_default_size(1280, 800);
  auto root = std::make_unique<ui::shell::RootView>(*state);
  window.add(*root);
  window.show_all();
  runFor(3);
  f.openingMs = probe.longestMs();

  {
    // A player's status notice: announced again, as a changed frame rate would be.
    Every status(
        100, [&] { state->displays().playerStatuses.set(state->displays().playerStatuses.get()); });
    Every fetch(2000, [&] { state->own(state->session().refreshRemote()); });
    runFor(1);
    probe.restart();
    runFor(measureSeconds());
    f.openLongestMs = probe.longestMs();
    f.openP99Ms = probe.percentileMs(0.99);

    window.hide();
    runFor(1);
    probe.restart();
    runFor(measureSeconds());
    f.closedLongestMs = probe.longestMs();
    f.closedP99Ms = probe.percentileMs(0.99);
  }
  window.remove();
  root.reset();
  menuFollows.clear();
  menuSoon.cancel();
  state.reset();
  async::drainMainLoop();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--server") return serveAccount(std::atoi(argv[2]));
  async::initMainThread();
  testsupport::startViewTests(VISTARO_SOURCE_DIR);
  const std::vector<Case> cases = {{1, 0}, {1000, 0}, {3000, 0}, {400, 400}, {3000, 400}};
  std::printf(
      "Hauptschleife (Pausen zwischen Ticks eines 10-ms-Takts, ms), Median (Spanne) "
      "aus %d Läufen; je Lauf Wert@Last\n",
      bench::runCount());
  for (const auto& c : cases) {
    bench::Runs opening, openLongest, openP99, closedLongest, closedP99;
    for (int i = 0; i < bench::runCount(); ++i) {
      const auto f = runOnce(c);
      opening.add(f.openingMs);
      openLongest.add(f.openLongestMs);
      openP99.add(f.openP99Ms);
      closedLongest.add(f.closedLongestMs);
      closedP99.add(f.closedP99Ms);
    }
    std::printf("%d Bildschirme im Konto, %d Zuordnungen:\n", c.screens, c.assignments);
    std::printf("  Fenster öffnen, längste Pause:  %s  [%s]\n", opening.summary("%.0f").c_str(),
                opening.each("%.0f").c_str());
    std::printf("  Fenster offen, längste Pause:   %s  [%s]\n", openLongest.summary("%.0f").c_str(),
                openLongest.each("%.0f").c_str());
    std::printf("  Fenster offen, 99. Perzentil:   %s  [%s]\n", openP99.summary("%.0f").c_str(),
                openP99.each("%.0f").c_str());
    std::printf("  Fenster zu, längste Pause:      %s  [%s]\n",
                closedLongest.summary("%.0f").c_str(), closedLongest.each("%.0f").c_str());
    std::printf("  Fenster zu, 99. Perzentil:      %s  [%s]\n", closedP99.summary("%.0f").c_str(),
                closedP99.each("%.0f").c_str());
    std::fflush(stdout);
  }
  return 0;
}
