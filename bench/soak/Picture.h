#pragma once

// Whether a region of the X screen shows a living picture: more than a few colours, and not
// the same as at the last look (the demo player's clock and frame rate change every second,
// a native player's video every frame).

#include <cstddef>
#include <cstdint>
#include <string>

#include "playback/PlayerShell.h"

namespace soak {

class PictureWatch {
 public:
  explicit PictureWatch(const std::string& display);
  ~PictureWatch();
  PictureWatch(const PictureWatch&) = delete;
  PictureWatch& operator=(const PictureWatch&) = delete;

  struct Look {
    bool read = false;
    std::size_t colours = 0;  // distinct colours on a coarse grid
    std::uint64_t hash = 0;   // of every pixel
  };
  // `region` in X root coordinates.
  Look look(const playback::PlayerFrame& region);
  // True when `now` holds more than a few colours and differs from `before`.
  static bool living(const Look& before, const Look& now);

 private:
  void* display_ = nullptr;
};

}  // namespace soak
