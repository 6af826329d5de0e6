#pragma once

#include <algorithm>
#include <chrono>

#include <glib.h>

namespace testsupport {

// Measures whether the main loop stays responsive: a real-time GLib timeout (independent of
// the program's clock, also under a manual clock) counts its ticks and keeps the longest gap
// between two of them. Main thread only.
class ResponsivenessProbe {
 public:
  explicit ResponsivenessProbe(std::chrono::milliseconds interval = std::chrono::milliseconds(5))
      : last_(std::chrono::steady_clock::now()) {
    source_ = g_timeout_add(static_cast<guint>(interval.count()), &ResponsivenessProbe::tick, this);
  }
  ~ResponsivenessProbe() { g_source_remove(source_); }
  ResponsivenessProbe(const ResponsivenessProbe&) = delete;
  ResponsivenessProbe& operator=(const ResponsivenessProbe&) = delete;

  int ticks() const { return ticks_; }
  // The longest time the loop went without a tick, up to now.
  std::chrono::milliseconds longestGap() const {
    auto now = std::chrono::steady_clock::now();
    return std::max(longest_, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_));
  }

 private:
  static gboolean tick(gpointer self) {
    auto* probe = static_cast<ResponsivenessProbe*>(self);
    auto now = std::chrono::steady_clock::now();
    probe->longest_ = std::max(
        probe->longest_, std::chrono::duration_cast<std::chrono::milliseconds>(now - probe->last_));
    probe->last_ = now;
    ++probe->ticks_;
    return G_SOURCE_CONTINUE;
  }

  guint source_ = 0;
  int ticks_ = 0;
  std::chrono::steady_clock::time_point last_;
  std::chrono::milliseconds longest_{0};
};

}  // namespace testsupport
