// The log under a burst: eight threads log without pause for two seconds while the main thread
// reads the entries; then the log is shut down with threads still logging. Prints the lines
// logged and written per second, the longest entries() call, the memory peak and the time the
// shutdown took.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "core/Log.h"

namespace {

using Clock = std::chrono::steady_clock;

// The resident memory of this process in MiB, from /proc/self/status ("VmRSS" or "VmHWM").
double memoryMiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  gchar* made = g_dir_make_tmp("vistaro-bench-XXXXXX", nullptr);
  std::filesystem::path dir = made;
  g_free(made);
  double before = memoryMiB("VmRSS");
  std::atomic<long> logged{0};
  double longestRead = 0, peak = 0, shutdownMs = 0;
  {
    core::Log log(dir);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        long n = 0;
        while (!stop)
          log.error("Faden " + std::to_string(t) + " meldet Fehler Nr. " + std::to_string(n++));
        logged += n;
      });
    }
    auto start = Clock::now();
    while (millisecondsSince(start) < 2000) {
      auto read = Clock::now();
      auto entries = log.entries();
      longestRead = std::max(longestRead, millisecondsSince(read));
      peak = std::max(peak, memoryMiB("VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto down = Clock::now();
    log.shutdown(std::chrono::seconds(2));
    shutdownMs = millisecondsSince(down);
    stop = true;
    for (auto& t : threads) t.join();
  }
  // The writer alone: batches that fit the queue, each written before the next.
  double writerPerSecond = 0;
  {
    core::Log log(dir / "schreiber");
    constexpr int kRounds = 50;
    auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t i = 0; i < core::Log::kQueueLimit; ++i) {
        log.info("Zeile " + std::to_string(i) + " der Runde " + std::to_string(round));
      }
      log.flush(std::chrono::seconds(10));
    }
    writerPerSecond = kRounds * double(core::Log::kQueueLimit) / (millisecondsSince(start) / 1000);
  }
  std::uintmax_t bytes = 0;
  long lines = 0;
  for (auto name : {"vistaro.log", "vistaro.alt.log"}) {
    std::ifstream in(dir / name);
    std::string line;
    while (std::getline(in, line)) ++lines;
    std::error_code ec;
    bytes += std::filesystem::file_size(dir / name, ec);
  }
  std::printf("Einträge geloggt:         %.0f/s\n", logged / 2.0);
  std::printf("Zeilen in den zwei Dateien: %ld (%ju Bytes; ältere durch Rotation verworfen)\n",
              lines, bytes);
  std::printf("Schreiber allein:         %.0f Zeilen/s\n", writerPerSecond);
  std::printf("längstes entries():       %.2f ms\n", longestRead);
  std::printf("Speicher vorher / Spitze: %.1f / %.1f MiB (VmHWM %.1f MiB)\n", before, peak,
              memoryMiB("VmHWM"));
  std::printf("shutdown bei laufender Flut: %.1f ms\n", shutdownMs);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
