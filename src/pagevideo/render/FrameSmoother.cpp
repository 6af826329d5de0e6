#include "pagevideo/render/FrameSmoother.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "async/ForkJoin.h"
#include "pagevideo/render/SmootherKernels.h"
#include "platform/media/EncoderSettings.h"

namespace pagevideo {

using platform::media::PixelFormat;
using platform::media::VideoFrame;

std::unique_ptr<FrameSmoother> FrameSmoother::make(int width, int height) {
  if (width < 2 || height < 2 || width % 2 || height % 2) return nullptr;
  // Sizes no encoder takes get no tables of a size that could exhaust the memory.
  if (width > platform::media::kMaxSide || height > platform::media::kMaxSide ||
      std::int64_t(width) * height > platform::media::kMaxPixels) {
    return nullptr;
  }
  try {
    return std::unique_ptr<FrameSmoother>(
        new FrameSmoother(SmootherTables::forSize(width, height)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

FrameSmoother::FrameSmoother(std::shared_ptr<const SmootherTables> tables)
    : tables_(std::move(tables)),
      work_(std::size_t(tables_->width) * std::size_t(tables_->height)),
      flat_(tables_->width, tables_->height, tables_->reach) {}

void FrameSmoother::apply(const VideoFrame& source, VideoFrame& destination) {
  using kernels::kStrip;
  const SmootherTables& t = *tables_;
  const int w = t.width;
  const int h = t.height;
  if (source.format != PixelFormat::bgra || source.width != w || source.height != h) {
    throw std::invalid_argument("Glätter: Quellbild passt nicht");
  }
  if (destination.format != PixelFormat::yuv420p10 || destination.width != w ||
      destination.height != h) {
    destination = VideoFrame::make(PixelFormat::yuv420p10, w, h);
  }
  // Work goes out in pieces of one strip by a band of rows: small enough that a thread the
  // encoder's threads hold up does not keep the others waiting at the end of a pass.
  constexpr int kBand = 128;
  const int strips = (w + kStrip - 1) / kStrip;
  const int bands = (h + kBand - 1) / kBand;
  // Runs `pass(x0, x1, y0, y1)` on every piece, split over the fork-join pool.
  const auto eachPiece = [&](const auto& pass) {
    async::ForkJoinPool::shared().forEach(
        strips * bands, 1,
        [&](int begin, int end) {
          for (int i = begin; i < end; ++i) {
            const int x0 = (i % strips) * kStrip;
            const int y0 = (i / strips) * kBand;
            pass(x0, std::min(w, x0 + kStrip), y0, std::min(h, y0 + kBand));
          }
        },
        threads_);
  };

  // The vector kernels skip the tiles that are flat far enough around.
  const FlatTiles* flat = nullptr;
  if (kernels::vectorKernelsOn()) {
    flat_.scan(source, threads_);
    flat = &flat_;
  }

  // First pass on the 8-bit source.
  const std::uint8_t* src = source.bgra.data();
  std::uint32_t* work = work_.data();
  eachPiece([&](int x0, int x1, int y0, int y1) {
    kernels::firstPassRows(t, flat, y0, y1, x0, x1, src, work);
  });

  // Second pass with grain and the conversion to Y'CbCr 4:2:0, two rows at a time.
  const kernels::Planes planes = {destination.y.data(), destination.cb.data(),
                                  destination.cr.data()};
  eachPiece([&](int x0, int x1, int y0, int y1) {
    kernels::secondPassRows(t, flat, y0, y1, x0, x1, work, planes);
  });
}

}  // namespace pagevideo
