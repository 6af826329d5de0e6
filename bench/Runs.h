#pragma once

// Repeated runs of one benchmark case: the median and the range of the figures, with the load
// average the machine had at each run, so noisy runs on a shared machine can be told apart.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// Five runs; BENCH_RUNS=N in the environment runs N instead (for a quick look).
inline int runCount() {
  const char* text = std::getenv("BENCH_RUNS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 5;
}

// The one-minute load average, as /proc/loadavg gives it.
inline std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first.empty() ? "?" : first;
}

// The processor time of every thread of this process, in seconds.
inline double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Figures of several runs and the load average at each.
struct Runs {
  std::vector<double> values;
  std::vector<std::string> loads;

  void add(double value) {
    values.push_back(value);
    loads.push_back(loadAverage());
  }
  double median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  double low() const {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
  }
  double high() const {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  }
  // "median (low–high)" with `format` for each figure, e.g. "%.1f".
  std::string summary(const char* format) const {
    char m[32], l[32], h[32];
    std::snprintf(m, sizeof m, format, median());
    std::snprintf(l, sizeof l, format, low());
    std::snprintf(h, sizeof h, format, high());
    return std::string(m) + " (" + l + "–" + h + ")";
  }
  // The runs' figures with their load averages: "12.3@4.56 ...".
  std::string each(const char* format) const {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
      char v[32];
      std::snprintf(v, sizeof v, format, values[i]);
      out += (i ? " " : "") + std::string(v) + "@" + loads[i];
    }
    return out;
  }
};

}  // namespace bench
