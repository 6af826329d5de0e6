// The pixel kernels of one transition frame: 10-bit Y'CbCr (BT.709, limited range) in, float
// RGBA composition, 10-bit Y'CbCr out. Placement is a scale about the frame centre and a
// shift, so every sampling position splits into one table per column and one per row.

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "async/ForkJoin.h"
#include "pagevideo/service/SeamRenderer.h"

namespace pagevideo {
namespace {

using platform::media::PixelFormat;
using platform::media::VideoFrame;

// Where output pixels of one axis sample a source: bilinear between two source pixels (the
// source's edge pixels repeat outwards), and how much of the output pixel the placed picture
// covers (0 outside it, a fraction on its edge).
struct Axis {
  std::vector<int> near;
  std::vector<int> far;
  std::vector<float> weight;  // of `far`
  std::vector<float> cover;
  bool direct = false;  // every output pixel is exactly its own source pixel, fully covered
};

float clamp01(double v) { return float(std::clamp(v, 0.0, 1.0)); }

// The part of [p, p + 1) that lies within [lo, hi).
float overlap(double p, double lo, double hi) {
  return clamp01(std::min(p + 1, hi) - std::max(p, lo));
}

// One axis of a picture of `source` pixels, stretched to `out` pixels, scaled by `scale`
// about the output's centre and shifted by `shift` × out.
Axis placeAxis(int out, int source, double scale, double shift) {
  Axis a;
  a.near.resize(out);
  a.far.resize(out);
  a.weight.resize(out);
  a.cover.assign(out, 0.0f);
  const double c = out / 2.0;
  const double t = shift * out;
  const bool visible = std::isfinite(scale) && std::isfinite(t) && scale != 0 && source > 0;
  const double e0 = c - scale * c + t;
  const double e1 = c + scale * (out - c) + t;
  const double lo = std::min(e0, e1);
  const double hi = std::max(e0, e1);
  const double stretch = double(source) / out;
  bool direct = visible && source == out;
  for (int p = 0; p < out; ++p) {
    a.near[p] = a.far[p] = 0;
    a.weight[p] = 0;
    if (!visible) {
      direct = false;
      continue;
    }
    a.cover[p] = overlap(p, lo, hi);
    const double q = c + (p + 0.5 - c - t) / scale;
    const double f = std::clamp(q * stretch - 0.5, -1.0, double(source));
    const double base = std::floor(f);
    double w = f - base;
    if (w < 1e-6) w = 0;
    if (w > 1 - 1e-6) w = 1;
    const int i0 = std::clamp(int(base), 0, source - 1);
    const int i1 = std::clamp(int(base) + 1, 0, source - 1);
    a.near[p] = i0;
    a.far[p] = i1;
    a.weight[p] = float(w);
    direct = direct && i0 == p && w == 0 && a.cover[p] == 1.0f;
  }
  a.direct = direct;
  return a;
}

// Multiplies `cover` of every pixel by the part of it inside [lo, hi) (fractions of `out`).
void clipAxis(std::vector<float>& cover, int out, double lo, double hi) {
  for (int p = 0; p < out; ++p) {
    const double from = std::max(lo * out, 0.0);
    const double to = std::min(hi * out, double(out));
    cover[p] *= to > from ? overlap(p, from, to) : 0.0f;
  }
}

struct Rgb {
  float r, g, b;
};

// BT.709 limited-range 10-bit codes to RGB 0…1 (values outside stay outside).
inline Rgb toRgb(float y, float cb, float cr) {
  const float l = (y - 64.0f) * (1.0f / 876.0f);
  const float u = (cb - 512.0f) * (1.0f / 896.0f);
  const float v = (cr - 512.0f) * (1.0f / 896.0f);
  return {l + 1.5748f * v, l - 0.187324f * u - 0.468124f * v, l + 1.8556f * u};
}

// One placed picture: its frame, its two axes and its white wash.
struct Layer {
  const VideoFrame* frame = nullptr;
  Axis x;
  Axis y;
  bool wash = false;
  float washScale = 1;
  float washBias = 0;

  Layer(const VideoFrame& f, int w, int h, double scale, double dx, double dy, double white)
      : frame(&f), x(placeAxis(w, f.width, scale, dx)), y(placeAxis(h, f.height, scale, dy)) {
    if (white > 0) {
      wash = true;
      washScale = float((1 - white) * (1 + white));
      washBias = float((0.5 - (1 - white) * 0.5) * (1 + white));
    }
  }

  // The unpremultiplied colour at output pixel (px, py); the caller knows its coverage.
  Rgb at(int px, int py) const {
    const VideoFrame& f = *frame;
    const int cw = f.chromaWidth();
    Rgb c;
    if (x.direct && y.direct) {
      const std::size_t ci = std::size_t(py >> 1) * cw + (px >> 1);
      c = toRgb(f.y[std::size_t(py) * f.width + px], f.cb[ci], f.cr[ci]);
    } else {
      const int i0 = y.near[py], i1 = y.far[py];
      const int j0 = x.near[px], j1 = x.far[px];
      const float wy = y.weight[py], wx = x.weight[px];
      auto mix = [&](const std::uint16_t* plane, std::size_t stride, int r0, int r1, int c0,
                     int c1) {
        const float top = plane[r0 * stride + c0] +
                          wx * (plane[r0 * stride + c1] - float(plane[r0 * stride + c0]));
        const float bottom = plane[r1 * stride + c0] +
                             wx * (plane[r1 * stride + c1] - float(plane[r1 * stride + c0]));
        return top + wy * (bottom - top);
      };
      const float l = mix(f.y.data(), f.width, i0, i1, j0, j1);
      const float u = mix(f.cb.data(), cw, i0 >> 1, i1 >> 1, j0 >> 1, j1 >> 1);
      const float v = mix(f.cr.data(), cw, i0 >> 1, i1 >> 1, j0 >> 1, j1 >> 1);
      c = toRgb(l, u, v);
    }
    if (wash) {
      c.r = std::clamp(c.r * washScale + washBias, 0.0f, 1.0f);
      c.g = std::clamp(c.g * washScale + washBias, 0.0f, 1.0f);
      c.b = std::clamp(c.b * washScale + washBias, 0.0f, 1.0f);
    }
    return c;
  }
};

// The disc B is limited to: full inside r − ½, nothing beyond r + ½, linear between.
struct Disc {
  bool on = false;
  float cx = 0, cy = 0, inner = 0, outer = 0;

  float at(int px, int py) const {
    if (!on) return 1;
    const float dx = px + 0.5f - cx;
    const float dy = py + 0.5f - cy;
    const float d2 = dx * dx + dy * dy;
    if (d2 <= inner * inner) return 1;
    if (d2 >= outer * outer) return 0;
    return outer > inner ? (outer - std::sqrt(d2)) / (outer - inner) : 0.0f;
  }
};

// B's coverage per column and per row of a plane of w × h pixels, clip rectangle included, and
// its disc, for an output frame of outW × outH pixels (chroma planes have half of them).
struct MaskOfB {
  std::vector<float> x;
  std::vector<float> y;
  Disc disc;
};

MaskOfB maskOfB(const Axis& ax, const Axis& ay, const SeamRenderer::State& s, int w, int h,
                int outW, int outH) {
  MaskOfB m{ax.cover, ay.cover, {}};
  clipAxis(m.x, w, s.clipL, s.clipR);
  clipAxis(m.y, h, s.clipT, s.clipB);
  if (s.circle) {
    const double r = std::sqrt((double(outW) * outW + double(outH) * outH) * 0.5) * *s.circle;
    const double kx = double(w) / outW;
    const double ky = double(h) / outH;
    m.disc.on = true;
    m.disc.cx = float(outW / 2.0 * kx);
    m.disc.cy = float(outH / 2.0 * ky);
    m.disc.inner = float(std::max(0.0, r - 0.5) * kx);
    m.disc.outer = float(std::max(0.0, r + 0.5) * kx);
  }
  return m;
}

inline std::uint16_t code(float v, float offset, float range) {
  return std::uint16_t(std::clamp(std::lround(offset + range * v), 0L, 1023L));
}

// One plane of a placed picture: its samples and where output pixels of the plane find them.
struct PlaneLayer {
  const std::uint16_t* data = nullptr;
  int stride = 0;
  Axis x;
  Axis y;

  PlaneLayer(const std::uint16_t* d, int sourceW, int sourceH, int w, int h, double scale,
             double dx, double dy)
      : data(d),
        stride(sourceW),
        x(placeAxis(w, sourceW, scale, dx)),
        y(placeAxis(h, sourceH, scale, dy)) {}

  float at(int px, int py) const {
    if (x.direct && y.direct) return data[std::size_t(py) * stride + px];
    const std::uint16_t* r0 = data + std::size_t(y.near[py]) * stride;
    const std::uint16_t* r1 = data + std::size_t(y.far[py]) * stride;
    const int j0 = x.near[px], j1 = x.far[px];
    const float wx = x.weight[px];
    const float top = r0[j0] + wx * (float(r0[j1]) - r0[j0]);
    const float bottom = r1[j0] + wx * (float(r1[j1]) - r1[j0]);
    return top + y.weight[py] * (bottom - top);
  }
};

// Everything of a state that does not depend on the plane.
struct Blend {
  bool withB = true;
  float opacityB = 1;
  float darkenA = 1;
};

// Composes one plane (luma, or both chroma planes at once) where the colour operations are
// linear, so Y'CbCr works as well as RGB: B × its alpha over A × its weight over black (the
// zero of each channel is `zero`).
void composePlanes(const VideoFrame& a, const VideoFrame& b, const SeamRenderer::State& s,
                   const Blend& blend, VideoFrame& out, bool chroma) {
  const int w = chroma ? out.chromaWidth() : out.width;
  const int h = chroma ? out.chromaHeight() : out.height;
  const float zero = chroma ? 512.0f : 64.0f;
  auto layer = [&](const VideoFrame& f, const std::vector<std::uint16_t>& plane, double scale,
                   double dx, double dy) {
    return chroma ? PlaneLayer(plane.data(), f.chromaWidth(), f.chromaHeight(), w, h, scale, dx, dy)
                  : PlaneLayer(plane.data(), f.width, f.height, w, h, scale, dx, dy);
  };
  const PlaneLayer a0 = layer(a, chroma ? a.cb : a.y, s.aScale, s.aX, s.aY);
  const PlaneLayer b0 = layer(b, chroma ? b.cb : b.y, s.bScale, s.bX, s.bY);
  std::optional<PlaneLayer> a1, b1;
  if (chroma) {
    a1.emplace(layer(a, a.cr, s.aScale, s.aX, s.aY));
    b1.emplace(layer(b, b.cr, s.bScale, s.bX, s.bY));
  }
  const MaskOfB mask = maskOfB(b0.x, b0.y, s, w, h, out.width, out.height);
  const auto& coverBx = mask.x;
  const auto& coverBy = mask.y;
  const Disc& disc = mask.disc;
  std::uint16_t* out0 = chroma ? out.cb.data() : out.y.data();
  std::uint16_t* out1 = chroma ? out.cr.data() : nullptr;
  auto rows = [&](int begin, int end) {
    for (int py = begin; py < end; ++py) {
      const float byCover = blend.withB ? coverBy[py] * blend.opacityB : 0.0f;
      const float ay = a0.y.cover[py] * blend.darkenA;
      for (int px = 0; px < w; ++px) {
        float alphaB = coverBx[px] * byCover;
        if (alphaB > 0 && disc.on) alphaB *= disc.at(px, py);
        const float weightA = (1 - alphaB) * a0.x.cover[px] * ay;
        float v0 = zero, v1 = zero;
        if (alphaB > 0) {
          v0 += alphaB * (b0.at(px, py) - zero);
          if (chroma) v1 += alphaB * (b1->at(px, py) - zero);
        }
        if (weightA > 0) {
          v0 += weightA * (a0.at(px, py) - zero);
          if (chroma) v1 += weightA * (a1->at(px, py) - zero);
        }
        const std::size_t i = std::size_t(py) * w + px;
        out0[i] = std::uint16_t(std::clamp(std::lround(v0), 0L, 1023L));
        if (chroma) out1[i] = std::uint16_t(std::clamp(std::lround(v1), 0L, 1023L));
      }
    }
  };
  async::ForkJoinPool::shared().forEach(h, chroma ? 8 : 16, rows);
}

}  // namespace

void SeamRenderer::compose(const VideoFrame& a, const VideoFrame& b, const State* state,
                           VideoFrame& out) {
  const int w = out.width;
  const int h = out.height;
  static const State kBAlone;
  const State& s = state ? *state : kBAlone;
  if (!(s.aWhite > 0) && !(s.bWhite > 0)) {
    // Without a white wash every operation is linear in the colour: composed plane by plane.
    Blend blend;
    blend.withB = s.bOp > 0;
    blend.opacityB = float(std::min(s.bOp, 1.0));
    blend.darkenA = s.aOp < 1 ? float(std::max(0.0, s.aOp)) : 1.0f;
    composePlanes(a, b, s, blend, out, false);
    composePlanes(a, b, s, blend, out, true);
    return;
  }
  const bool withB = s.bOp > 0;
  const float opacityB = float(std::min(s.bOp, 1.0));
  const float darken = float(std::max(0.0, s.aOp));
  const bool darkenA = s.aOp < 1;

  Layer layerA(a, w, h, s.aScale, s.aX, s.aY, s.aWhite);
  Layer layerB(b, w, h, s.bScale, s.bX, s.bY, s.bWhite);
  const MaskOfB mask = maskOfB(layerB.x, layerB.y, s, w, h, w, h);
  const auto& coverBx = mask.x;
  const auto& coverBy = mask.y;
  const Disc& disc = mask.disc;

  auto pixel = [&](int px, int py) -> Rgb {
    float alphaB = 0;
    Rgb colourB{0, 0, 0};
    if (withB) {
      alphaB = coverBx[px] * coverBy[py];
      if (alphaB > 0) alphaB *= disc.at(px, py) * opacityB;
      if (alphaB > 0) colourB = layerB.at(px, py);
      if (alphaB >= 1) return colourB;
    }
    // A on black: its colour, darkened, times its coverage.
    Rgb base{0, 0, 0};
    const float coverA = layerA.x.cover[px] * layerA.y.cover[py];
    if (coverA > 0) {
      base = layerA.at(px, py);
      const float k = coverA * (darkenA ? darken : 1.0f);
      base = {base.r * k, base.g * k, base.b * k};
    }
    const float keep = 1 - alphaB;
    return {colourB.r * alphaB + base.r * keep, colourB.g * alphaB + base.g * keep,
            colourB.b * alphaB + base.b * keep};
  };

  const int cw = out.chromaWidth();
  auto rows = [&](int begin, int end) {
    for (int cy = begin; cy < end; ++cy) {
      for (int cx = 0; cx < cw; ++cx) {
        float r = 0, g = 0, bl = 0;
        int count = 0;
        for (int dy = 0; dy < 2; ++dy) {
          const int py = cy * 2 + dy;
          if (py >= h) break;
          for (int dx = 0; dx < 2; ++dx) {
            const int px = cx * 2 + dx;
            if (px >= w) break;
            const Rgb c = pixel(px, py);
            const float l = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
            out.y[std::size_t(py) * w + px] = code(l, 64.0f, 876.0f);
            r += c.r;
            g += c.g;
            bl += c.b;
            ++count;
          }
        }
        r /= float(count);
        g /= float(count);
        bl /= float(count);
        const float l = 0.2126f * r + 0.7152f * g + 0.0722f * bl;
        const std::size_t ci = std::size_t(cy) * cw + cx;
        out.cb[ci] = code((bl - l) / 1.8556f, 512.0f, 896.0f);
        out.cr[ci] = code((r - l) / 1.5748f, 512.0f, 896.0f);
      }
    }
  };
  async::ForkJoinPool::shared().forEach(out.chromaHeight(), 8, rows);
}

}  // namespace pagevideo
