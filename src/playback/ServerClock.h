#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "async/Clock.h"
#include "async/Spawn.h"
#include "async/Timer.h"

namespace platform::http {
class Session;
}

namespace playback {

// The server base address without leading and trailing "/", as request addresses start.
std::string trimSlashes(const std::string& text);
// Milliseconds since 1970 of a wall-clock time.
double millisSince1970(async::WallTime t);

// The offset between the server's clock and this machine's wall clock, from small "/api/time"
// requests: the sample with the smallest round trip among the last 8 wins, the first 8 set the
// offset directly, later ones move it by at most 5 ms unless it is more than a second off.
// Round trips are measured on the monotonic clock. Main thread only.
class ServerClock {
 public:
  struct Sample {
    double off = 0;  // milliseconds
    double rtt = 0;  // milliseconds
  };

  // `session` must outlive the clock.
  ServerClock(std::string base, platform::http::Session& session);
  ~ServerClock();
  ServerClock(const ServerClock&) = delete;
  ServerClock& operator=(const ServerClock&) = delete;

  // Six samples in the first 1.5 s, then one every 10 s. Does nothing when already started.
  void start();
  // Ends the regular sampling (samples already scheduled may still run).
  void stopTimer();
  bool started() const { return timer_.running(); }

  double offset() const { return offset_; }
  bool locked() const { return locked_; }
  const std::deque<Sample>& samples() const { return samples_; }

  // Server time `epochMs` read between local wall times t0 and t1 (milliseconds since 1970).
  void addSample(double epochMs, double t0, double t1);
  // One time request.
  void sample();

 private:
  async::Task<void> request(std::string address);

  std::string base_;
  platform::http::Session& session_;
  double offset_ = 0;
  std::deque<Sample> samples_;
  long long count_ = 0;
  bool locked_ = false;
  async::RepeatingTimer timer_;
  std::vector<async::WorkItem> startSamples_;
  std::shared_ptr<ServerClock*> alive_;
  std::vector<async::ScopedTask> requests_;
};

}  // namespace playback
