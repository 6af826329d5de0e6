#include "core/SystemLoad.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/Numbers.h"
#include "platform/ReadFile.h"

namespace core {

namespace fs = std::filesystem;

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Memory pressure from the kernel's stall information (/proc/pressure/memory, the share of the
// last 10 s in which tasks waited for memory). "some": at least one task waited; "full": every
// runnable task waited at once. The levels follow the kernel levels callers know: 1 normal,
// 2 warning, 4 critical.
constexpr double kCriticalFullAvg10 = 5.0;   // everything stalled 5 % of the time
constexpr double kCriticalSomeAvg10 = 40.0;  // some task stalled 40 % of the time
constexpr double kWarningFullAvg10 = 1.0;
constexpr double kWarningSomeAvg10 = 10.0;

// A file of /proc or /sys; none when it is missing or its driver fails the read.
std::optional<std::string> readText(const fs::path& path) {
  auto read = platform::readFile(path);
  if (!read) return std::nullopt;
  return std::move(read.bytes);
}

std::string trimmed(std::string text) {
  auto end = text.find_last_not_of(" \t\r\n");
  text.erase(end == std::string::npos ? 0 : end + 1);
  auto begin = text.find_first_not_of(" \t\r\n");
  return begin == std::string::npos ? std::string() : text.substr(begin);
}

std::optional<long long> readInteger(const fs::path& path) {
  auto text = readText(path);
  if (!text) return std::nullopt;
  return parseInteger(trimmed(*text));
}

std::optional<std::string> readWord(const fs::path& path) {
  auto text = readText(path);
  if (!text) return std::nullopt;
  return trimmed(*text);
}

// "Key:   value kB" lines of /proc/meminfo and /proc/self/status, in bytes.
std::map<std::string, std::uint64_t> readKilobyteTable(const fs::path& path) {
  std::map<std::string, std::uint64_t> table;
  auto text = readText(path);
  if (!text) return table;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    std::string number, unit;
    rest >> number >> unit;
    auto value = parseInteger(number);
    if (!value || *value < 0) continue;
    table[line.substr(0, colon)] = std::uint64_t(*value) * (unit == "kB" ? 1024 : 1);
  }
  return table;
}

// Whether `name` is `prefix`, one or more digits, then `suffix` ("card0", "trip_point_3_temp").
bool numberedName(const std::string& name, std::string_view prefix, std::string_view suffix) {
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  auto digits =
      std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The entries of `folder`, sorted; with a prefix only those named prefix + digits + suffix.
std::vector<fs::path> entriesMatching(const fs::path& folder, std::string_view prefix = {},
                                      std::string_view suffix = {}) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (prefix.empty() || numberedName(name, prefix, suffix)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// (busy, total) ticks of all processors from the "cpu" line of /proc/stat. Busy is user, nice
// and system; total adds the idle time, including the time spent idle waiting for I/O.
std::optional<std::pair<std::uint64_t, std::uint64_t>> readTicks(const fs::path& root) {
  auto text = readText(root / "proc/stat");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string label;
  in >> label;
  if (label != "cpu") return std::nullopt;
  std::uint64_t ticks[5] = {};
  int count = 0;
  std::string word;
  while (count < 5 && in >> word) {
    auto value = parseInteger(word);
    if (!value || *value < 0) return std::nullopt;
    ticks[count++] = std::uint64_t(*value);
  }
  if (count < 4) return std::nullopt;
  std::uint64_t busy = ticks[0] + ticks[1] + ticks[2];
  return std::pair{busy, busy + ticks[3] + ticks[4]};
}

std::optional<double> readGpuPercent(const fs::path& root) {
  std::optional<double> highest;
  for (const auto& card : entriesMatching(root / "sys/class/drm", "card")) {
    auto busy = readInteger(card / "device/gpu_busy_percent");
    if (!busy) continue;
    double value = std::max<double>(0, double(*busy));
    highest = std::max(highest.value_or(0), value);
  }
  return highest;
}

int readMemoryPressure(const fs::path& root) {
  auto text = readText(root / "proc/pressure/memory");
  if (!text) return 1;
  std::optional<double> some, full;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, field;
    words >> kind;
    while (words >> field) {
      if (field.rfind("avg10=", 0) != 0) continue;
      auto value = parseNumber(std::string_view(field).substr(6));
      if (kind == "some") some = value;
      if (kind == "full") full = value;
    }
  }
  if (!some && !full) return 1;
  double s = some.value_or(0), f = full.value_or(0);
  if (f >= kCriticalFullAvg10 || s >= kCriticalSomeAvg10) return 4;
  if (f >= kWarningFullAvg10 || s >= kWarningSomeAvg10) return 2;
  return 1;
}

// The hottest state over all thermal zones, by the trip points each zone has passed: an
// "active" trip (fans speed up) is fair, a "passive" trip (the kernel throttles) is serious,
// a "hot" or "critical" trip (shutdown ahead) is critical.
ThermalState readThermal(const fs::path& root) {
  ThermalState state = ThermalState::nominal;
  for (const auto& zone : entriesMatching(root / "sys/class/thermal", "thermal_zone")) {
    auto temp = readInteger(zone / "temp");
    if (!temp) continue;
    for (const auto& trip : entriesMatching(zone, "trip_point_", "_temp")) {
      auto limit = readInteger(trip);
      if (!limit || *limit <= 0 || *temp < *limit) continue;
      auto name = trip.filename().string();
      auto type = readWord(zone / (name.substr(0, name.size() - 4) + "type"));
      if (!type) continue;
      ThermalState reached = ThermalState::nominal;
      if (*type == "active") reached = ThermalState::fair;
      if (*type == "passive") reached = ThermalState::serious;
      if (*type == "hot" || *type == "critical") reached = ThermalState::critical;
      state = std::max(state, reached);
    }
  }
  return state;
}

// On battery when a system battery discharges and no mains or USB supply is online. Batteries
// of devices (mice, keyboards) do not count.
bool readOnBattery(const fs::path& root) {
  bool discharging = false;
  bool external = false;
  for (const auto& supply : entriesMatching(root / "sys/class/power_supply")) {
    auto type = readWord(supply / "type").value_or("");
    if (type == "Battery") {
      if (readWord(supply / "scope").value_or("System") == "Device") continue;
      if (readWord(supply / "status").value_or("") == "Discharging") discharging = true;
    } else if (type == "Mains" || type.rfind("USB", 0) == 0) {
      if (readInteger(supply / "online").value_or(0) == 1) external = true;
    }
  }
  return discharging && !external;
}

// Counts the processors in a kernel CPU list such as "0-3,6,8-9".
std::optional<int> countCpuList(const std::string& list) {
  int count = 0;
  std::istringstream parts(list);
  std::string part;
  while (std::getline(parts, part, ',')) {
    auto dash = part.find('-');
    auto first = parseInteger(part.substr(0, dash));
    auto last = dash == std::string::npos ? first : parseInteger(part.substr(dash + 1));
    if (!first || !last || *last < *first || *first < 0) return std::nullopt;
    count += int(*last - *first + 1);
  }
  return count > 0 ? std::optional(count) : std::nullopt;
}

int readCores(const fs::path& root) {
  if (auto list = readWord(root / "sys/devices/system/cpu/online")) {
    if (auto count = countCpuList(*list)) return *count;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? int(online) : 1;
}

}  // namespace

SystemLoad::SystemLoad(fs::path root) : root_(std::move(root)) {}

LoadSample SystemLoad::sample() {
  LoadSample s;

  auto memory = readKilobyteTable(root_ / "proc/meminfo");
  auto total = memory.find("MemTotal");
  auto available = memory.find("MemAvailable");
  if (total != memory.end()) {
    s.memoryTotalGB = double(total->second) / kGiB;
    if (available != memory.end()) {
      auto used = total->second > available->second ? total->second - available->second : 0;
      s.memoryUsedGB = double(used) / kGiB;
      if (total->second > 0) {
        s.memoryFreePercent =
            int(std::min<std::uint64_t>(100, available->second * 100 / total->second));
      }
    }
  }

  if (auto ticks = readTicks(root_)) {
    if (lastTicks_ && lastTicks_->second < ticks->second && lastTicks_->first <= ticks->first) {
      double busy = double(ticks->first - lastTicks_->first);
      double all = double(ticks->second - lastTicks_->second);
      s.cpuPercent = std::min(100.0, busy / all * 100.0);
    }
    lastTicks_ = ticks;
  }

  s.gpuPercent = readGpuPercent(root_);
  s.memoryPressure = readMemoryPressure(root_);

  // The process's own memory that cannot simply be dropped: anonymous and shared pages in
  // memory plus what went to swap (file pages can be read back at any time).
  auto own = readKilobyteTable(root_ / "proc/self/status");
  if (own.count("RssAnon")) {
    s.appMemoryMB = double(own["RssAnon"] + own["RssShmem"] + own["VmSwap"]) / (1024.0 * 1024.0);
  }

  s.thermal = readThermal(root_);
  s.onBattery = readOnBattery(root_);
  s.cores = readCores(root_);
  return s;
}

}  // namespace core
