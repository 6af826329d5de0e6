#pragma once

// Small value types for the 3D code: points and vectors in 32-bit (model data) and 64-bit
// (transforms) floats, and a 3 × 3 matrix kept as three column vectors.

#include <array>
#include <cmath>

namespace models3d {

template <class T>
struct Vec3 {
  T x = 0;
  T y = 0;
  T z = 0;

  friend Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend Vec3 operator*(T s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
  friend bool operator==(const Vec3&, const Vec3&) = default;
};

using Vec3f = Vec3<float>;
using Vec3d = Vec3<double>;

struct Vec2f {
  float u = 0;
  float v = 0;
  friend bool operator==(const Vec2f&, const Vec2f&) = default;
};

template <class T>
T dot(Vec3<T> a, Vec3<T> b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

template <class T>
Vec3<T> cross(Vec3<T> a, Vec3<T> b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

template <class T>
bool isFinite(Vec3<T> a) {
  return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

inline Vec3d widen(Vec3f a) { return {a.x, a.y, a.z}; }
inline Vec3f narrow(Vec3d a) {
  return {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)};
}

// A 3 × 3 matrix stored as three column vectors.
template <class T>
struct Mat3 {
  std::array<Vec3<T>, 3> columns{Vec3<T>{1, 0, 0}, Vec3<T>{0, 1, 0}, Vec3<T>{0, 0, 1}};

  Vec3<T> operator*(Vec3<T> p) const {
    return p.x * columns[0] + p.y * columns[1] + p.z * columns[2];
  }
  // Row r (0, 1, 2): the r-th component of every column.
  Vec3<T> row(int r) const {
    auto pick = [r](Vec3<T> c) { return r == 0 ? c.x : r == 1 ? c.y : c.z; };
    return {pick(columns[0]), pick(columns[1]), pick(columns[2])};
  }
  friend bool operator==(const Mat3&, const Mat3&) = default;
};

using Mat3d = Mat3<double>;
using Mat3f = Mat3<float>;

inline Mat3f narrow(const Mat3d& m) {
  return {{narrow(m.columns[0]), narrow(m.columns[1]), narrow(m.columns[2])}};
}

}  // namespace models3d
