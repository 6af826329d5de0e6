/*
 * Reads a COLMAP text export into a Model and does the quaternion and camera-centre maths that
 * goes with it. readText takes the cameras first, then the images, turning each quaternion into a
 * matrix through rotationOf. A row that does not parse ends the whole read with an exception, so a
 * caller gets a complete model or none. The images' camera ids are not checked against the
 * cameras.
 */
#include "models3d/ColmapModel.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace models3d::colmap {
namespace {

// The classic locale makes "0.5" parse with a decimal point whatever the global locale is. String
// streams do not inherit it from the file, so the rows below set it again.
std::ifstream open(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("COLMAP-Datei fehlt: " + file.string());
  in.imbue(std::locale::classic());
  return in;
}

[[noreturn]] void malformed(const std::filesystem::path& file, const std::string& line) {
  throw std::runtime_error("COLMAP-Datei " + file.filename().string() + " unlesbar: " + line);
}

}  // namespace

Vec3d Image::centre() const {
  // Rᵀ t: each component is a column of R dotted with t.
  const Vec3d rt{dot(rotation.columns[0], translation), dot(rotation.columns[1], translation),
                 dot(rotation.columns[2], translation)};
  return -1.0 * rt;
}

// Dividing by the length first absorbs the rounding of printed digits; a zero quaternion would
// give NaN. For w = z = 0.7071 and x = y = 0 the first column becomes (0, 1, 0), a quarter turn
// about z.
Mat3d rotationOf(double w, double x, double y, double z) {
  const double n = std::sqrt(w * w + x * x + y * y + z * z);
  w /= n, x /= n, y /= n, z /= n;
  Mat3d r;
  r.columns[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
  r.columns[1] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
  r.columns[2] = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
  return r;
}

Model readText(const std::filesystem::path& folder) {
  Model model;
  {
    const auto file = folder / "cameras.txt";
    auto in = open(file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream row(line);
      row.imbue(std::locale::classic());
      Camera c;
      if (!(row >> c.id >> c.model >> c.width >> c.height)) malformed(file, line);
      std::vector<double> params;
      for (double v; row >> v;) params.push_back(v);
      if (params.empty()) malformed(file, line);
      if (c.model == "PINHOLE" || c.model == "OPENCV" || c.model == "FULL_OPENCV") {
        if (params.size() < 4) malformed(file, line);
        c.fx = params[0], c.fy = params[1], c.cx = params[2], c.cy = params[3];
      } else {  // SIMPLE_PINHOLE, SIMPLE_RADIAL, RADIAL …: f, cx, cy first
        if (params.size() < 3) malformed(file, line);
        c.fx = c.fy = params[0], c.cx = params[1], c.cy = params[2];
      }
      model.cameras[c.id] = c;
    }
  }
  const auto file = folder / "images.txt";
  auto in = open(file);
  std::string line;
  bool pointsLine = false;
  while (std::getline(in, line)) {
    // An image takes two lines, and the second may be empty when it has no points. Blank lines are
    // therefore skipped only while an image line is expected; otherwise the pairing would slip.
    if (!pointsLine && (line.empty() || line[0] == '#')) continue;
    if (pointsLine) {  // the image's 2D points: not needed
      pointsLine = false;
      continue;
    }
    std::istringstream row(line);
    row.imbue(std::locale::classic());
    Image image;
    double qw, qx, qy, qz;
    if (!(row >> image.id >> qw >> qx >> qy >> qz >> image.translation.x >> image.translation.y >>
          image.translation.z >> image.cameraId)) {
      malformed(file, line);
    }
    std::getline(row >> std::ws, image.name);
    if (image.name.empty()) malformed(file, line);
    image.rotation = rotationOf(qw, qx, qy, qz);
    model.images.push_back(std::move(image));
    pointsLine = true;
  }
  return model;
}

}  // namespace models3d::colmap
