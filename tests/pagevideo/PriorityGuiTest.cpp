// Render work yields the processor to the players. While a page renders in sections, the
// scheduling class and nice value of every thread are read from /proc: the section helpers,
// the web processes of their film pages and of this process's film pages, and the work
// threads here run below the players; a player's web process and the players' threads keep
// the ordinary class.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "BlockPage.h"
#include "async/Background.h"
#include "async/ForkJoin.h"
#include "async/WorkPriority.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "platform/web/WebKitSurface.h"
#include "platform/web/WebProfile.h"
#include "support/FakeServer.h"
#include "support/FilmPageFixture.h"
#include "support/ProcessGroups.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pagevideo::PageVideoRenderer;
namespace fs = std::filesystem;

// How one thread is scheduled, from its stat file: the nice value is field 19, the policy
// field 41 (counted from 1, the command name in parentheses being field 2).
struct Scheduling {
  int policy = 0;
  int nice = 0;
};

std::optional<Scheduling> schedulingOf(const fs::path& stat) {
  std::ifstream in(stat);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.size() < 39) return std::nullopt;
  return Scheduling{std::stoi(fields[38]), std::stoi(fields[16])};
}

int threadId() { return int(syscall(SYS_gettid)); }

// The thread that runs a job of `lane`.
async::Task<int> threadOf(async::Lane lane) {
  co_return co_await async::background(lane, [] { return threadId(); });
}

Scheduling ofThread(int tid) {
  auto s = schedulingOf(fs::path("/proc/self/task") / std::to_string(tid) / "stat");
  EXPECT_TRUE(s) << "Thread " << tid;
  return s.value_or(Scheduling{});
}

// Every thread of process `pid`, by thread id (threads ending meanwhile are left out).
std::map<int, Scheduling> threadsOf(int pid) {
  std::map<int, Scheduling> out;
  std::error_code error;
  const auto tasks = fs::path("/proc") / std::to_string(pid) / "task";
  for (const auto& entry : fs::directory_iterator(tasks, error)) {
    if (auto s = schedulingOf(entry.path() / "stat")) {
      out.emplace(std::stoi(entry.path().filename().string()), *s);
    }
  }
  return out;
}

// Below the players: the idle class, or a higher nice value than theirs.
bool below(const Scheduling& s, const Scheduling& players) {
  return s.policy == SCHED_IDLE || s.nice > players.nice;
}

// A player's web process keeps the players' class. WebKit itself puts a few background threads
// of its own (the disk cache's) at the lowest nice value, but never into the idle class.
void expectPlayers(int pid, const Scheduling& players) {
  const auto threads = threadsOf(pid);
  ASSERT_TRUE(threads.contains(pid));
  EXPECT_FALSE(below(threads.at(pid), players)) << "Web-Prozess des Players";
  for (const auto& [tid, s] : threads) {
    EXPECT_NE(s.policy, SCHED_IDLE) << "Web-Prozess des Players, Thread " << tid;
  }
}

// The living processes below `root` whose command name begins with `prefix`.
std::vector<int> descendants(int root, const std::string& prefix) {
  const auto all = testsupport::livingProcesses();
  std::map<int, int> parents;
  for (const auto& p : all) parents[p.pid] = p.parent;
  std::vector<int> found;
  for (const auto& p : all) {
    if (p.name.rfind(prefix, 0) != 0) continue;
    for (int up = p.parent, steps = 0; up > 1 && steps < 64; ++steps) {
      if (up == root) {
        found.push_back(p.pid);
        break;
      }
      auto it = parents.find(up);
      if (it == parents.end()) break;
      up = it->second;
    }
  }
  return found;
}

// The kernel cuts command names to 15 characters.
constexpr const char* kWebProcess = "WebKitWebProces";
constexpr const char* kSectionHelper = "vistaro-render-";

class PriorityGui : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The test runner keeps render work at the ordinary priority; here it goes below.
    unsetenv(async::kOrdinaryPriority);
    gtk_init(nullptr, nullptr);
  }
  void SetUp() override { testsupport::addFilmPages(server_); }

  testsupport::TempDir dir_;
  testsupport::FakeServer server_;
};

TEST_F(PriorityGui, RenderWorkRunsBelowThePlayers) {
  // The players: this process's main thread, which hosts them, its player lanes, and a
  // player's web view in a screen's web context.
  const Scheduling players = ofThread(threadId());
  ASSERT_NE(players.policy, SCHED_IDLE);
  auto profile = platform::web::WebProfile::forDevice(
      "spieler", dir_ / "web",
      [](const platform::VideoRequest&) { return platform::VideoResponse{}; });
  bool loaded = false;
  platform::web::WebEvents events;
  events.finished = [&] { loaded = true; };
  platform::web::WebKitSurface player(profile, events);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), player.widget());
  gtk_widget_show_all(window);
  player.loadHTML("<p>Spieler</p>");
  ASSERT_TRUE(testsupport::runLoopUntil([&] { return loaded && player.processMemory(); }));
  const int playerProcess = player.processMemory()->process;
  expectPlayers(playerProcess, players);
  for (auto lane : {async::Lane::player, async::Lane::app}) {
    const int tid = testsupport::runTask(threadOf(lane));
    EXPECT_FALSE(below(ofThread(tid), players)) << "Spur " << int(lane);
  }

  // Work threads: the bulk lane and the fork-join helpers.
  const int bulk = testsupport::runTask(threadOf(async::Lane::bulk));
  EXPECT_TRUE(below(ofThread(bulk), players)) << "Arbeitsthread";
  std::mutex mutex;
  std::condition_variable joined;
  std::set<int> helpers;
  const int caller = threadId();
  async::ForkJoinPool::shared().forEach(64, 1, [&](int, int) {
    std::unique_lock lock(mutex);
    if (threadId() != caller) {
      helpers.insert(threadId());
      joined.notify_all();
    } else {
      // The caller works chunks as well; it waits in its first one until a helper joins in,
      // which on a busy machine takes a while: the idle class runs only where nothing else
      // wants the processor.
      joined.wait_for(lock, 60s, [&] { return !helpers.empty(); });
    }
  });
  EXPECT_FALSE(helpers.empty());
  for (int tid : helpers) EXPECT_TRUE(below(ofThread(tid), players)) << "Helfer " << tid;

  // A render in two sections, looked at while both run.
  PageVideoRenderer renderer;
  renderer.settings().readinessInterval = 10ms;
  renderer.settings().loadLimit = testsupport::kPatience;
  renderer.settings().sectionProgram = VISTARO_SECTION_PROGRAM;
  renderer.settings().parallel = 2;
  PageVideoRenderer::Job job;
  job.width = 320;
  job.height = 180;
  job.fps = 10;
  job.pages = json::array({pagevideotest::blockPage(4000, 200)});
  std::vector<int> sectionHelpers, helperPages, ownPages;
  std::map<std::string, int> seen;  // what was looked at, by kind: threads below the players
  std::vector<std::string> notBelow;
  renderer.settings().onProgress = [&](std::int64_t, std::int64_t) {
    if (!sectionHelpers.empty()) return;
    const int self = int(getpid());
    sectionHelpers = descendants(self, kSectionHelper);
    for (int helper : sectionHelpers) {
      for (int page : descendants(helper, kWebProcess)) helperPages.push_back(page);
    }
    for (int page : descendants(self, kWebProcess)) {
      if (page == playerProcess) continue;
      bool inHelper = false;
      for (int p : helperPages) inHelper = inHelper || p == page;
      if (!inHelper) ownPages.push_back(page);
    }
    auto check = [&](const std::string& kind, const std::vector<int>& pids) {
      for (int pid : pids) {
        for (const auto& [tid, s] : threadsOf(pid)) {
          if (below(s, players)) {
            ++seen[kind];
          } else {
            notBelow.push_back(kind + " " + std::to_string(pid) + ", Thread " +
                               std::to_string(tid));
          }
        }
      }
    };
    check("Abschnitt-Helfer", sectionHelpers);
    check("Web-Prozess eines Helfers", helperPages);
    check("Web-Prozess einer Filmseite hier", ownPages);
  };
  testsupport::runTask(renderer.render(job, server_.base() + "/", dir_ / "seite.teil"),
                       testsupport::kLongPatience);
  EXPECT_FALSE(sectionHelpers.empty());
  EXPECT_FALSE(helperPages.empty());
  EXPECT_GT(seen["Abschnitt-Helfer"], 0);
  EXPECT_GT(seen["Web-Prozess eines Helfers"], 0);
  EXPECT_EQ(notBelow, std::vector<std::string>());

  // A film page of this process, as the renderer opens one without section helpers.
  PageVideoRenderer own;
  own.settings().readinessInterval = 10ms;
  own.settings().loadLimit = testsupport::kPatience;
  testsupport::runTask(own.open(320, 180, server_.base() + "/"));
  std::vector<int> pages;
  for (int page : descendants(int(getpid()), kWebProcess)) {
    if (page != playerProcess) pages.push_back(page);
  }
  ASSERT_FALSE(pages.empty());
  for (int page : pages) {
    for (const auto& [tid, s] : threadsOf(page)) {
      EXPECT_TRUE(below(s, players)) << "Web-Prozess einer Filmseite hier, Thread " << tid;
    }
  }
  own.closeAll();

  // The player's web process kept its class all along.
  expectPlayers(playerProcess, players);
  EXPECT_FALSE(below(ofThread(threadId()), players));
  gtk_widget_destroy(window);
}

}  // namespace
