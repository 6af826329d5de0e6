#pragma once

#include <cstddef>

#include "async/Clock.h"

namespace async {

// A bound on how often something from outside may happen: the first `limit` events of each
// window of `length` on the program's clock pass, the rest are dropped and counted. A window
// begins with the first event after the previous one ended. Main thread only.
class RateWindow {
 public:
  RateWindow(std::size_t limit, Duration length) : limit_(limit), length_(length) {}

  // Whether one more event may pass now.
  bool admit() {
    const MonoTime now = clock().now();
    if (!open_ || now - start_ >= length_) {
      burstGoesOn_ = open_ && dropped_ > 0 && now - start_ < 2 * length_;
      open_ = true;
      start_ = now;
      passed_ = 0;
      dropped_ = 0;
    }
    if (passed_ < limit_) {
      ++passed_;
      return true;
    }
    ++dropped_;
    return false;
  }
  // Events dropped in the current window.
  std::size_t dropped() const { return dropped_; }
  // True right after the first drop of a burst: of a window whose previous window (if it
  // directly preceded it) dropped nothing. One warning per burst.
  bool burstBegan() const { return dropped_ == 1 && !burstGoesOn_; }
  Duration length() const { return length_; }

 private:
  std::size_t limit_;
  Duration length_;
  bool open_ = false;
  MonoTime start_{};
  std::size_t passed_ = 0;
  std::size_t dropped_ = 0;
  bool burstGoesOn_ = false;
};

}  // namespace async
