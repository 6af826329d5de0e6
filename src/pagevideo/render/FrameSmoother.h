#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pagevideo/render/FlatTiles.h"
#include "pagevideo/render/SmootherTables.h"
#include "platform/media/VideoFrame.h"

namespace pagevideo {

// The stage in front of every 10-bit HEVC page-video writer: 8-bit snapshots show steps in
// flat gradients, so two deband passes blur steps below 2/255 in a pseudo-random direction
// and length per run of four pixels (edges of 2/255 or more stay sharp), a fine grain of less
// than 1/255 is added per pixel, and the result is written as 10-bit 4:2:0 Y'CbCr, BT.709
// limited range. The same input always gives the same output. Rows are split over the shared
// fork-join pool; areas that are flat far enough around skip the sampling.
class FrameSmoother {
 public:
  // A smoother for width × height frames (even sides), or none when it cannot be made.
  static std::unique_ptr<FrameSmoother> make(int width, int height);

  // Smooths the BGRA `source` into the 10-bit `destination` (both of the smoother's size).
  // One call at a time per smoother; blocking, so not on the main thread.
  void apply(const platform::media::VideoFrame& source, platform::media::VideoFrame& destination);

  // The threads `apply` may use, its caller counted: when several smoothers and encoders share
  // the machine, each keeps to its share. 0 (the default): the whole pool.
  void setThreads(int threads) { threads_ = threads; }
  int threads() const { return threads_; }

  int width() const { return tables_->width; }
  int height() const { return tables_->height; }
  double scale() const { return tables_->scale; }
  // The deband distance of pass 0 and 1 in pixels: 16 and 32 times `scale`.
  double range(int pass) const { return tables_->range[pass]; }

 private:
  explicit FrameSmoother(std::shared_ptr<const SmootherTables> tables);

  std::shared_ptr<const SmootherTables> tables_;
  // The first pass's result: R, G and B in quarter steps of 8 bits, 10 bits each.
  std::vector<std::uint32_t> work_;
  FlatTiles flat_;
  int threads_ = 0;
};

}  // namespace pagevideo
