// The program left alone for a chosen time: signed in at the demo server with one or more
// players on a private Xorg with the dummy driver, optionally under faults (its web processes
// killed, the server stopped, a display removed and added). Samples the resident memory of
// the program and of its web processes, its descriptors and threads, and prints the slope of
// each after the warm-up, and whether every player showed its picture again after every fault.
//
//   bash scripts/test-session build/bench/soak --minutes 60 --faults
//
// Options: --minutes N (60), --warmup N minutes (5), --players N (1, at most 3), --native
// (native playback instead of web players), --faults, --no-kills (faults without killing web
// processes), --window (started with the main window open, as a user starts it; otherwise as
// at login), --interval S between samples (30), --render S (page videos on, the demo server
// handing out a fresh 1080p page job every S seconds), --launcher "CMD ARGS" to run the
// program under a tool (e.g. "heaptrack -o /tmp/vistaro").
//
// Besides the slopes it prints the slope of the longest-lived web process alone (a sum over
// processes that come and go says little), and the program's floor: the lowest sample of each
// five minutes, with the jobs handed out by then.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/PrivateKeyring.h"
#include "soak/Picture.h"
#include "soak/ProcessReadings.h"
#include "soak/Screens.h"
#include "support/TempDir.h"
#include "support/XorgDummy.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

struct Options {
  double minutes = 60;
  double warmupMinutes = 5;
  int players = 1;
  bool native = false;
  bool faults = false;
  bool window = false;  // started as a user starts it, with the main window open
  bool kills = true;    // with faults: web processes killed
  int renderEvery = 0;  // seconds between page jobs; 0: page videos off
  int intervalSeconds = 30;
  std::vector<std::string> launcher;
  // Fault rhythm (seconds).
  int killWebEvery = 60;
  int serverEvery = 300;
  int serverPause = 20;
  int displayEvery = 600;
  int displayOff = 30;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " braucht einen Wert");
      return argv[++i];
    };
    if (a == "--minutes") {
      o.minutes = std::stod(value());
    } else if (a == "--warmup") {
      o.warmupMinutes = std::stod(value());
    } else if (a == "--players") {
      o.players = std::stoi(value());
    } else if (a == "--native") {
      o.native = true;
    } else if (a == "--faults") {
      o.faults = true;
    } else if (a == "--window") {
      o.window = true;
    } else if (a == "--no-kills") {
      o.kills = false;
    } else if (a == "--render") {
      o.renderEvery = std::max(1, std::stoi(value()));
    } else if (a == "--interval") {
      o.intervalSeconds = std::max(1, std::stoi(value()));
    } else if (a == "--launcher") {
      std::istringstream words(value());
      for (std::string w; words >> w;) o.launcher.push_back(w);
    } else if (a == "--help") {
      std::printf(
          "soak [--minutes N] [--warmup N] [--players 1-3] [--native] [--faults] [--no-kills]\n"
          "     [--window] [--interval S] [--render S] [--launcher \"CMD ARGS\"]\n"
          "Störungen (--faults): Webprozesse jede Minute beendet (nicht mit --no-kills), Server\n"
          "alle 5 min für 20 s angehalten, die Anzeige des letzten Players alle 10 min für 30 s\n"
          "entfernt. --render S: Seitenvideos an, alle S Sekunden ein neuer Seitenauftrag.\n");
      std::exit(0);
    } else {
      throw std::runtime_error("Unbekannte Option: " + a);
    }
  }
  if (o.players < 1 || o.players > 3) throw std::runtime_error("--players: 1 bis 3");
  return o;
}

// A child process started with this process's environment; its output goes to `output`.
pid_t spawn(const std::vector<std::string>& args, const fs::path& output) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork gescheitert");
  if (pid == 0) {
    setpgid(0, 0);
    if (FILE* out = std::fopen(output.c_str(), "a")) {
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The demo server on a free port; its address from the first line it writes.
pid_t startServer(const fs::path& folder, int jobEvery, std::string& base) {
  const auto output = folder / "demo-server.txt";
  std::vector<std::string> args = {VISTARO_DEMO_SERVER, "0"};
  if (jobEvery > 0) {
    args.insert(args.end(), {"--jobs", "seite", "--job-every", std::to_string(jobEvery)});
  }
  pid_t pid = spawn(args, output);
  auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    FILE* in = std::fopen(output.c_str(), "r");
    char line[512] = {};
    bool got = in && std::fgets(line, sizeof line, in);
    if (in) std::fclose(in);
    std::string text = got ? line : "";
    auto at = text.find("http://");
    if (at != std::string::npos && text.back() == '\n') {
      base = text.substr(at, text.size() - at - 1);
      return pid;
    }
    std::this_thread::sleep_for(50ms);
  }
  kill(pid, SIGKILL);
  throw std::runtime_error("Demo-Server meldete keine Adresse");
}

bool ended(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  do {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(100ms);
  } while (Clock::now() < deadline);
  return false;
}

// A fault whose end is followed by a look at every player until each shows a living picture.
struct Recovery {
  std::string what;
  double startedMinute = 0;
  Clock::time_point since;
  std::vector<soak::PictureWatch::Look> last;
  std::vector<bool> back;
};

struct Series {
  std::vector<double> hours, program, web, descriptors, threads;
  // Each web process on its own, by process id: hours and resident MB.
  std::map<pid_t, std::pair<std::vector<double>, std::vector<double>>> webByProcess;
};

// Lines of the demo server's output that start with `prefix`.
int linesStarting(const fs::path& file, const std::string& prefix) {
  std::ifstream in(file);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

void printSlope(const char* name, const std::vector<double>& hours,
                const std::vector<double>& values, const char* unit) {
  auto slope = soak::slopePerHour(hours, values);
  if (values.empty()) return;
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  std::printf("  %-26s Steigung %+8.2f %s/h   (von %.1f bis %.1f, min %.1f, max %.1f)\n", name,
              slope.value_or(0), unit, values.front(), values.back(), *lo, *hi);
}

int run(const Options& o) {
  testsupport::TempDir home;
  for (const char* sub : {"data", "config", "cache", "runtime", "soak"}) {
    fs::create_directories(home.path() / sub);
  }
  fs::permissions(home.path() / "runtime", fs::perms::owner_all);
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home.path() / "runtime").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  const auto soakFolder = home.path() / "soak";

  testsupport::PrivateKeyring keyring;
  std::string xError;
  auto xorg = testsupport::XorgDummy::startAsDisplay(xError);
  if (!xorg) throw std::runtime_error("Xorg mit Dummy-Treiber startet nicht: " + xError);
  for (int i = 0; i < o.players; ++i) {
    xorg->place("DUMMY" + std::to_string(i), kWidth, kHeight, kWidth * i, 0);
  }
  // With faults, a spare display keeps the desktop from having none while one is removed.
  if (o.faults) xorg->place("DUMMY3", 640, 480, kWidth * o.players, 0);

  std::string base;
  pid_t server = startServer(soakFolder, o.renderEvery, base);
  struct ServerStop {
    pid_t pid;
    ~ServerStop() {
      kill(pid, SIGCONT);
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } serverStop{server};
  std::printf("Demo-Server %s, X-Anzeige %s, Ordner %s\n", base.c_str(), xorg->display().c_str(),
              home.path().c_str());

  soak::prepareScreens({.server = base,
                        .email = "demo@quorvel.test",
                        .password = "demo",
                        .inBrowser = !o.native,
                        .players = o.players,
                        .renderVideos = o.renderEvery > 0});

  std::vector<std::string> args = o.launcher;
  args.push_back(VISTARO_PROGRAM);
  if (!o.window) args.push_back("--at-login");
  pid_t started = spawn(args, soakFolder / "programm-ausgabe.txt");
  std::optional<pid_t> program;
  for (auto deadline = Clock::now() + 60s; !program && Clock::now() < deadline;) {
    program = soak::findNamed(started, "vistaro");
    if (!program) std::this_thread::sleep_for(100ms);
  }
  if (!program) throw std::runtime_error("Programm nicht gefunden");
  std::printf(
      "Programm läuft (Prozess %d), %d %s, %s, %s, Probe alle %d s, %.0f min, "
      "Aufwärmen %.0f min\n",
      *program, o.players, o.native ? "native Player" : "Web-Player",
      !o.faults ? "ohne Störungen"
                : (o.kills ? "mit Störungen" : "mit Störungen ohne Beenden der Webprozesse"),
      o.renderEvery > 0 ? ("Seitenauftrag alle " + std::to_string(o.renderEvery) + " s").c_str()
                        : "Seitenvideos aus",
      o.intervalSeconds, o.minutes, o.warmupMinutes);
  std::fflush(stdout);

  soak::PictureWatch watch(xorg->display());
  auto region = [](int i) { return playback::PlayerFrame{kWidth * i, 0, kWidth, kHeight}; };
  std::vector<Recovery> pending;
  int faults = 0, recovered = 0;
  double longest = 0;
  auto expect = [&](const std::string& what, double minute) {
    pending.push_back({what, minute, Clock::now(),
                       std::vector<soak::PictureWatch::Look>(static_cast<std::size_t>(o.players)),
                       std::vector<bool>(static_cast<std::size_t>(o.players), false)});
  };

  const auto begin = Clock::now();
  auto minuteNow = [&] { return std::chrono::duration<double>(Clock::now() - begin).count() / 60; };
  expect("Start", 0);
  Series series;
  auto nextSample = begin;
  auto nextKill = begin + std::chrono::seconds(o.killWebEvery);
  auto nextServer = begin + std::chrono::seconds(o.serverEvery);
  auto nextDisplay = begin + std::chrono::seconds(o.displayEvery);
  // When a stopped server resumes and a removed display returns; none while neither is out.
  bool serverOut = false, displayOut = false;
  Clock::time_point serverBack, displayBack;
  auto nextLook = begin;
  const auto end = begin + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(o.minutes * 60));
  bool programEnded = false;
  // The program's floor after the warm-up: the lowest sample of each five minutes, and the jobs
  // by its end.
  struct Floor {
    double minute = 0;
    double mb = 1e18;
    int jobs = 0;
  };
  std::vector<Floor> floors;

  while (Clock::now() < end) {
    const auto now = Clock::now();
    const double minute = minuteNow();
    if (waitpid(started, nullptr, WNOHANG) == started || !soak::readProcess(*program)) {
      std::printf("%6.1f min  Programm beendet!\n", minute);
      programEnded = true;
      break;
    }
    if (now >= nextSample) {
      nextSample += std::chrono::seconds(o.intervalSeconds);
      auto p = soak::readProcess(*program);
      double web = 0;
      int webCount = 0;
      for (pid_t child : soak::descendantsOf(*program)) {
        if (auto r = soak::readProcess(child)) {
          web += r->residentMB;
          ++webCount;
          if (minute >= o.warmupMinutes &&
              soak::commandOf(child).rfind("WebKitWebProces", 0) == 0) {
            auto& [hours, mb] = series.webByProcess[child];
            hours.push_back(minute / 60);
            mb.push_back(r->residentMB);
          }
        }
      }
      if (p && minute >= o.warmupMinutes) {
        const double window = std::floor(minute / 5) * 5;
        if (floors.empty() || floors.back().minute != window) floors.push_back({window});
        floors.back().mb = std::min(floors.back().mb, p->residentMB);
        floors.back().jobs = linesStarting(soakFolder / "demo-server.txt", "Auftrag ");
      }
      if (p) {
        std::printf(
            "%6.1f min  Programm %7.1f MB  Web %7.1f MB (%d Prozesse)  Deskriptoren %3d  "
            "Threads %3d\n",
            minute, p->residentMB, web, webCount, p->descriptors, p->threads);
        std::fflush(stdout);
        if (minute >= o.warmupMinutes) {
          series.hours.push_back(minute / 60);
          series.program.push_back(p->residentMB);
          series.web.push_back(web);
          series.descriptors.push_back(p->descriptors);
          series.threads.push_back(p->threads);
        }
      }
    }
    if (o.faults) {
      if (o.kills && now >= nextKill) {
        nextKill += std::chrono::seconds(o.killWebEvery);
        int killed = 0;
        for (pid_t child : soak::descendantsOf(*program)) {
          if (soak::commandOf(child).rfind("WebKitWebProces", 0) == 0) {
            kill(child, SIGKILL);
            ++killed;
          }
        }
        if (killed > 0) expect("Webprozess beendet", minute);
      }
      if (!serverOut && now >= nextServer) {
        nextServer += std::chrono::seconds(o.serverEvery);
        kill(server, SIGSTOP);
        serverOut = true;
        serverBack = now + std::chrono::seconds(o.serverPause);
      } else if (serverOut && now >= serverBack) {
        kill(server, SIGCONT);
        serverOut = false;
        expect("Server angehalten", minute);
      }
      const std::string output = "DUMMY" + std::to_string(o.players - 1);
      if (!displayOut && now >= nextDisplay) {
        nextDisplay += std::chrono::seconds(o.displayEvery);
        try {
          xorg->xrandr("--output " + output + " --off");
          displayOut = true;
          displayBack = now + std::chrono::seconds(o.displayOff);
        } catch (const std::exception& e) {
          std::printf("%6.1f min  Anzeige nicht entfernt: %s\n", minute, e.what());
        }
      } else if (displayOut && now >= displayBack) {
        displayOut = false;
        try {
          xorg->place(output, kWidth, kHeight, kWidth * (o.players - 1), 0);
        } catch (const std::exception& e) {
          std::printf("%6.1f min  Anzeige nicht zurück: %s\n", minute, e.what());
        }
        expect("Anzeige entfernt", minute);
      }
    }
    if (now >= nextLook && !pending.empty()) {
      nextLook = now + 2s;
      std::vector<soak::PictureWatch::Look> looks;
      for (int i = 0; i < o.players; ++i) looks.push_back(watch.look(region(i)));
      for (auto it = pending.begin(); it != pending.end();) {
        // The first look comes a moment after the fault, never from the picture before it.
        if (now - it->since < 1s) {
          ++it;
          continue;
        }
        for (std::size_t i = 0; i < looks.size(); ++i) {
          if (soak::PictureWatch::living(it->last[i], looks[i])) it->back[i] = true;
          it->last[i] = looks[i];
        }
        const double seconds = std::chrono::duration<double>(now - it->since).count();
        const bool all = std::all_of(it->back.begin(), it->back.end(), [](bool b) { return b; });
        if (all || seconds > 180) {
          if (it->what != "Start") {
            ++faults;
            if (all) ++recovered;
            if (all) longest = std::max(longest, seconds);
          }
          std::printf("%6.1f min  %s (%.1f min): %s nach %.0f s\n", minute, it->what.c_str(),
                      it->startedMinute, all ? "alle Spieler zeigen ihr Bild" : "NICHT ZURÜCK",
                      seconds);
          std::fflush(stdout);
          it = pending.erase(it);
        } else {
          ++it;
        }
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  if (serverOut) kill(server, SIGCONT);

  if (!programEnded) kill(*program, SIGTERM);
  if (!ended(started, 120s)) {
    kill(-started, SIGKILL);
    waitpid(started, nullptr, 0);
  }

  std::printf("\nNach dem Aufwärmen (%.0f min), %zu Proben:\n", o.warmupMinutes,
              series.hours.size());
  printSlope("Programm (RSS)", series.hours, series.program, "MB");
  printSlope("Webprozesse (RSS, Summe)", series.hours, series.web, "MB");
  // The web process seen longest, alone; its first ten minutes are left out.
  const std::pair<std::vector<double>, std::vector<double>>* longestWeb = nullptr;
  pid_t longestPid = 0;
  for (const auto& [pid, samples] : series.webByProcess) {
    if (!longestWeb || samples.first.size() > longestWeb->first.size()) {
      longestWeb = &samples;
      longestPid = pid;
    }
  }
  if (longestWeb && !longestWeb->first.empty()) {
    std::vector<double> hours, mb;
    for (std::size_t i = 0; i < longestWeb->first.size(); ++i) {
      if (longestWeb->first[i] - longestWeb->first.front() < 10.0 / 60) continue;
      hours.push_back(longestWeb->first[i]);
      mb.push_back(longestWeb->second[i]);
    }
    std::printf("  Längster Webprozess %d: %.1f h gesehen\n", longestPid,
                longestWeb->first.back() - longestWeb->first.front());
    printSlope("  ab seiner 10. Minute", hours, mb, "MB");
  }
  printSlope("Deskriptoren", series.hours, series.descriptors, "");
  printSlope("Threads", series.hours, series.threads, "");
  if (!floors.empty()) {
    std::printf("  Boden des Programms (niedrigste Probe je 5 min, Aufträge bis dahin):\n   ");
    for (const auto& f : floors) std::printf(" %.0f:%.1f MB/%d", f.minute, f.mb, f.jobs);
    std::printf("\n");
    // From the first window that ended with a job handed out.
    auto first =
        std::find_if(floors.begin(), floors.end(), [](const Floor& f) { return f.jobs > 0; });
    if (first != floors.end() && floors.size() >= 2) {
      const Floor& last = floors[floors.size() - 2];  // the last whole window
      std::printf(
          "  Boden nach dem ersten Auftrag %.1f MB, am Ende (%d Aufträge) %.1f MB: %+.1f MB\n",
          first->mb, last.jobs, last.mb, last.mb - first->mb);
    }
  }
  if (o.faults) {
    std::printf(
        "  Störungen: %d, danach alle Spieler wieder im Bild: %d (längste Erholung "
        "%.0f s); offen am Ende: %zu\n",
        faults, recovered, longest, pending.size());
  }
  std::printf("  Last: ");
  std::fflush(stdout);
  std::system("cat /proc/loadavg");
  return programEnded || recovered < faults ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run(parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Dauerlauf: %s\n", e.what());
    return 2;
  }
}
