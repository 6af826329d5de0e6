#pragma once

#include <optional>
#include <string>

#include "async/Clock.h"

namespace playback {

// What a player shows and how it fares; a screen without a window reports a fresh status.
struct PlayerStatus {
  enum class Phase { stopped, loading, running, recovering };

  Phase phase = Phase::stopped;
  std::optional<double> fps;  // the page's last frame rate; none while loading or native
  int recoveries = 0;         // retries scheduled since the window was made
  std::optional<std::string> lastError;
  std::optional<async::WallTime> lastErrorAt;
  std::optional<async::WallTime> runningSince;

  bool operator==(const PlayerStatus&) const = default;
};

// One sample of a player's frame pacing over a measuring window.
struct Smoothness {
  int frames = 0;      // frame intervals measured
  int late = 0;        // intervals longer than 1.6 times the median one
  double worstMs = 0;  // the longest interval
  double fps = 0;      // intervals per second

  bool operator==(const Smoothness&) const = default;
};

}  // namespace playback
