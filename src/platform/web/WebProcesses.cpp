/*
 * Finds this program's web processes in /proc, measures their memory and lowers their threads.
 * Each public function takes a fresh snapshot with allProcesses() and follows parent links with
 * below(), so processes that do not descend from this program are left alone. newestWebProcess()
 * may return the sandbox wrapper instead of the web process; the other two accept that pid because
 * they also look at what runs beneath it. Processes can vanish after the snapshot, in which case a
 * read simply yields nothing.
 */
#include "platform/web/WebProcesses.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "async/WorkPriority.h"

namespace platform::web {
namespace {

// The kernel shortens command names to 15 characters.
constexpr const char* kWebProcess = "WebKitWebProces";
constexpr const char* kSandbox = "bwrap";

struct Process {
  int parent = 0;
  unsigned long long started = 0;  // clock ticks after boot
  std::string name;
};

std::optional<Process> readProcess(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // "pid (name) state ppid ..." where the name itself may hold blanks and parentheses.
  auto open = line.find('(');
  // Searching from the end finds the parenthesis that really closes the name: "7 (a) b) S 1" gives
  // the name "a) b".
  auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  Process p;
  p.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field && fields.size() < 20) fields.push_back(field);
  // Field 3 of stat (the state) is the first here; the parent is field 4, the start field 22.
  if (fields.size() < 20) return std::nullopt;
  p.parent = std::atoi(fields[1].c_str());
  p.started = std::strtoull(fields[19].c_str(), nullptr, 10);
  return p;
}

std::map<int, Process> allProcesses() {
  std::map<int, Process> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::atoi(name.c_str());
    // A process that ended between listing and reading is left out.
    if (auto p = readProcess(pid)) out.emplace(pid, std::move(*p));
  }
  return out;
}

// With parents 30 -> 20 -> 10, below(all, 30, 10) is true on the second hop. A process is not
// below itself. The hop limit ends the walk if reused pids have left a loop in the snapshot.
bool below(const std::map<int, Process>& all, int pid, int ancestor) {
  for (int hops = 0; hops < 64; ++hops) {
    auto it = all.find(pid);
    if (it == all.end() || it->second.parent <= 0) return false;
    if (it->second.parent == ancestor) return true;
    pid = it->second.parent;
  }
  return false;
}

std::optional<double> residentMB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The kernel gives the value in kB: "VmRSS: 204800 kB" becomes 200.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> newestWebProcess() {
  const auto all = allProcesses();
  const int self = static_cast<int>(getpid());
  std::optional<int> newest;
  unsigned long long started = 0;
  for (const auto& [pid, p] : all) {
    if (p.name != kWebProcess && p.name != kSandbox) continue;
    if (!below(all, pid, self)) continue;
    // Pids come in ascending order, so with equal start ticks the higher pid wins.
    if (!newest || p.started >= started) {
      newest = pid;
      started = p.started;
    }
  }
  return newest;
}

int lowerProcessTree(int pid) {
  const auto all = allProcesses();
  const int self = static_cast<int>(getpid());
  if (!all.contains(pid) || !below(all, pid, self)) return 0;
  int lowered = 0;
  for (const auto& [process, p] : all) {
    if (process != pid && !below(all, process, pid)) continue;
    std::error_code error;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(process) / "task";
    // Linux keeps scheduling priority per thread, so the threads are lowered one by one, and the
    // result counts threads, not processes.
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
      const int tid = std::atoi(entry.path().filename().c_str());
      if (tid > 0 && async::lowerThread(tid)) ++lowered;
    }
  }
  return lowered;
}

std::optional<double> webProcessMB(int pid) {
  const auto all = allProcesses();
  auto it = all.find(pid);
  if (it == all.end() || !below(all, pid, static_cast<int>(getpid()))) return std::nullopt;
  if (it->second.name == kWebProcess) return residentMB(pid);
  // `pid` is a sandbox wrapper or another ancestor here: the figure is that of the first web
  // process beneath it, not the wrapper's own.
  for (const auto& [child, p] : all) {
    if (p.name == kWebProcess && below(all, child, pid)) return residentMB(child);
  }
  return std::nullopt;
}

}  // namespace platform::web
