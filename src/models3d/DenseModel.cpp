/*
 * Turns undistorted photos with known poses into a textured OBJ model, in two stages that the
 * caller runs one after the other. depthPoints matches neighbouring photos as stereo pairs and
 * collects coloured points, along with the camera centre each was seen from. meshAndTexture thins
 * those points, orients their normals by the camera centres, builds and trims a Poisson surface,
 * paints a texture from the vertex colours and writes the files. Unusable photo pairs are skipped
 * silently, while a result too poor to continue with, or a failed write, throws.
 */
#include "models3d/DenseModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include <open3d/Open3D.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "core/Numbers.h"
#include "platform/ReadFile.h"
#include "platform/image/Image.h"
#include "platform/image/ImageDecoding.h"
#include "platform/image/JpegEncoding.h"

namespace models3d::dense {
namespace {

using PhotogrammetryCore::BoundingBox;
using PhotogrammetryCore::Detail;

// Matx takes its values row by row while Mat3d stores columns, so the x parts of the three columns
// come first. Swapping the order would yield the transpose, which is the inverse rotation.
cv::Matx33d toCv(const Mat3d& m) {
  return {m.columns[0].x, m.columns[1].x, m.columns[2].x, m.columns[0].y, m.columns[1].y,
          m.columns[2].y, m.columns[0].z, m.columns[1].z, m.columns[2].z};
}

// A photo as an 8-bit RGB matrix; empty when it cannot be read.
cv::Mat readPhoto(const std::filesystem::path& file) {
  const platform::FileContents contents = platform::readFile(file);
  if (!contents) return {};
  try {
    platform::image::Image image = platform::image::decodeImage(
        {reinterpret_cast<const std::uint8_t*>(contents.bytes.data()), contents.bytes.size()});
    // The matrix built here only borrows the pixels of the local image, so clone must copy them
    // before that image is destroyed.
    return cv::Mat(image.height, image.width, CV_8UC3, image.rgb.data()).clone();
  } catch (const platform::image::ImageError&) {
    return {};
  }
}

bool inside(const Vec3d& p, const std::optional<BoundingBox>& box) {
  if (!box) return true;
  return p.x >= box->min.x && p.x <= box->max.x && p.y >= box->min.y && p.y <= box->max.y &&
         p.z >= box->min.z && p.z <= box->max.z;
}

// The depth range to search: the box's corners seen from the camera, or the distance to the
// centre of all cameras ± a half.
std::pair<double, double> depthRange(const colmap::Image& image, const Vec3d& sceneCentre,
                                     const std::optional<BoundingBox>& box) {
  const auto depthOf = [&image](const Vec3d& p) {
    return (image.rotation * p + image.translation).z;
  };
  if (box) {
    double lo = std::numeric_limits<double>::infinity(), hi = 0;
    // The three bits of c choose min or max per axis, which visits all eight corners.
    for (int c = 0; c < 8; ++c) {
      const Vec3d corner{c & 1 ? box->max.x : box->min.x, c & 2 ? box->max.y : box->min.y,
                         c & 4 ? box->max.z : box->min.z};
      const double z = depthOf(corner);
      lo = std::min(lo, z);
      hi = std::max(hi, z);
    }
    // A camera inside or close to the box sees corners at or behind itself, so the near end is
    // held at 5 % of the far end: depths from -1 to 4 give 0.2 to 4. With the whole box behind the
    // camera, the estimate below is used instead.
    if (hi > 0) return {std::max(lo, hi * 0.05), hi};
  }
  const double d = depthOf(sceneCentre);
  // A scene centre at depth 2 gives a range of 0.8 to 3.6. The absolute value keeps the range
  // positive when the centre lies behind the camera.
  return {0.4 * std::abs(d), 1.8 * std::abs(d)};
}

// Adds the points that photo a sees with b as its stereo partner, in the reconstruction's frame;
// an unsuitable pair leaves the cloud as it was. Depth and colour are taken from a alone, so b
// contributes points of its own only when it is passed first.
void addPair(const colmap::Model& model, const colmap::Image& a, const colmap::Image& b,
             const std::filesystem::path& images, const std::optional<BoundingBox>& box,
             const Vec3d& sceneCentre, int step, PointCloud& cloud) {
  const colmap::Camera& ca = model.cameras.at(a.cameraId);
  const colmap::Camera& cb = model.cameras.at(b.cameraId);
  cv::Mat left = readPhoto(images / a.name);
  cv::Mat right = readPhoto(images / b.name);
  if (left.empty() || right.empty() || left.size() != right.size()) return;
  const cv::Matx33d ka(ca.fx, 0, ca.cx, 0, ca.fy, ca.cy, 0, 0, 1);
  const cv::Matx33d kb(cb.fx, 0, cb.cx, 0, cb.fy, cb.cy, 0, 0, 1);
  const cv::Matx33d ra = toCv(a.rotation), rb = toCv(b.rotation);
  const cv::Vec3d ta(a.translation.x, a.translation.y, a.translation.z);
  const cv::Vec3d tb(b.translation.x, b.translation.y, b.translation.z);
  // The pose of b relative to a: from xa = Ra·X + ta and xb = Rb·X + tb follows xb = (Rb·Raᵀ)·xa +
  // tb − r·ta.
  const cv::Matx33d r = rb * ra.t();
  const cv::Vec3d t = tb - r * ta;
  cv::Mat r1, r2, p1, p2, q;
  cv::stereoRectify(ka, cv::noArray(), kb, cv::noArray(), left.size(), r, t, r1, r2, p1, p2, q,
                    cv::CALIB_ZERO_DISPARITY, 0);
  // Only side-by-side pairs with the second camera on the right.
  if (std::abs(p2.at<double>(1, 3)) > std::abs(p2.at<double>(0, 3)) || p2.at<double>(0, 3) >= 0) {
    return;
  }
  cv::Mat mapLx, mapLy, mapRx, mapRy, rectL, rectR;
  cv::initUndistortRectifyMap(ka, cv::noArray(), r1, p1, left.size(), CV_32FC1, mapLx, mapLy);
  cv::initUndistortRectifyMap(kb, cv::noArray(), r2, p2, right.size(), CV_32FC1, mapRx, mapRy);
  cv::remap(left, rectL, mapLx, mapLy, cv::INTER_LINEAR);
  cv::remap(right, rectR, mapRx, mapRy, cv::INTER_LINEAR);
  cv::Mat greyL, greyR;
  cv::cvtColor(rectL, greyL, cv::COLOR_RGB2GRAY);
  cv::cvtColor(rectR, greyR, cv::COLOR_RGB2GRAY);

  const double f = p1.at<double>(0, 0);
  const double baseline = -p2.at<double>(0, 3) / p2.at<double>(0, 0);
  const auto [near, far] = depthRange(a, sceneCentre, box);
  // Disparity is f · baseline / depth, so the far end gives the smallest value. With f · baseline
  // = 200 and depths 0.8 to 3.6, the limits are 55 − 8 = 47 and 250 + 8 = 258, and count becomes
  // 224. The matcher needs a multiple of 16; the cap of 256 bounds time and memory and cuts off
  // the nearest depths when the range is wider.
  const int minDisparity = std::max(0, static_cast<int>(std::floor(f * baseline / far)) - 8);
  const int maxDisparity = static_cast<int>(std::ceil(f * baseline / near)) + 8;
  const int count = std::clamp((maxDisparity - minDisparity + 15) / 16 * 16, 16, 256);
  const int block = 5;
  // The two smoothness penalties come to 600 for a disparity change of one between neighbouring
  // pixels and 2400 for a larger jump; the second must stay above the first.
  auto sgbm =
      cv::StereoSGBM::create(minDisparity, count, block, 8 * 3 * block * block,
                             32 * 3 * block * block, 1, 63, 10, 100, 2, cv::StereoSGBM::MODE_SGBM);
  cv::Mat disparity16;
  sgbm->compute(greyL, greyR, disparity16);
  cv::Mat disparity;
  // The matcher returns fixed-point values with four fractional bits: 376 stands for a disparity
  // of 23.5.
  disparity16.convertTo(disparity, CV_32F, 1.0 / 16);
  cv::Mat xyz;
  cv::reprojectImageTo3D(disparity, xyz, q, true);

  const cv::Matx33d r1m(r1);
  // Rectification turned the camera by r1 after ra, so the way back undoes r1 first and then ra.
  // Adding the camera centre afterwards completes the inverse of the pose.
  const cv::Matx33d toWorld = ra.t() * r1m.t();  // rectified camera → reconstruction
  const cv::Vec3d centre = -(ra.t() * ta);
  const Vec3d seen{centre[0], centre[1], centre[2]};
  for (int y = 0; y < xyz.rows; y += step) {
    for (int x = 0; x < xyz.cols; x += step) {
      const float d = disparity.at<float>(y, x);
      // Pixels without a match carry a value below minDisparity, so this test drops them, together
      // with those exactly on the limit.
      if (!(d > static_cast<float>(minDisparity))) continue;
      const cv::Vec3f p = xyz.at<cv::Vec3f>(y, x);
      // A tenth of slack on both ends allows for the margin added to the disparities: a range of
      // 0.8 to 3.6 keeps depths between 0.72 and 3.96.
      if (!std::isfinite(p[2]) || p[2] <= near * 0.9 || p[2] >= far * 1.1) continue;
      const cv::Vec3d w = toWorld * cv::Vec3d(p[0], p[1], p[2]) + centre;
      const Vec3d point{w[0], w[1], w[2]};
      if (!inside(point, box)) continue;
      // The pixel grid is that of the rectified photo, so the colour has to come from rectL and
      // not from left. The three lists grow together, so one index means the same point in all of
      // them.
      const cv::Vec3b rgb = rectL.at<cv::Vec3b>(y, x);
      cloud.points.push_back(point);
      cloud.colours.push_back({rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0});
      cloud.seenFrom.push_back(seen);
    }
  }
}

namespace g = open3d::geometry;

g::PointCloud toOpen3d(const PointCloud& cloud) {
  g::PointCloud points;
  points.points_.reserve(cloud.points.size());
  for (const auto& p : cloud.points) points.points_.emplace_back(p.x, p.y, p.z);
  for (const auto& c : cloud.colours) points.colors_.emplace_back(c.x, c.y, c.z);
  return points;
}

// The camera centres the points were seen from, each once per run of points.
std::vector<Eigen::Vector3d> cameraCentres(const PointCloud& cloud) {
  std::vector<Eigen::Vector3d> cameras;
  for (const auto& s : cloud.seenFrom) {
    const Eigen::Vector3d c(s.x, s.y, s.z);
    if (cameras.empty() || !cameras.back().isApprox(c)) cameras.push_back(c);
  }
  return cameras;
}

// The points thinned to a voxel grid, stray points removed, with normals that face the photos.
std::shared_ptr<g::PointCloud> orientedPoints(const g::PointCloud& points,
                                              const std::vector<Eigen::Vector3d>& cameras,
                                              const g::AxisAlignedBoundingBox& bounds,
                                              Detail detail) {
  // All distances scale with the cloud, as a reconstruction has no fixed unit: an extent of 5
  // gives voxels of 0.02 at full detail. Normals are then fitted to at most 30 neighbours within
  // five voxels.
  const double extent = bounds.GetMaxExtent();
  const double voxel = extent / (detail == Detail::full ? 250.0 : 150.0);
  auto reduced = points.VoxelDownSample(voxel);
  auto filtered = std::get<0>(reduced->RemoveStatisticalOutliers(20, 2.0));
  filtered->EstimateNormals(g::KDTreeSearchParamHybrid(voxel * 5, 30));
  // Every normal points to the nearest camera: the side of the surface the photos saw.
  for (std::size_t i = 0; i < filtered->points_.size(); ++i) {
    const Eigen::Vector3d& p = filtered->points_[i];
    // This needs at least one camera. meshAndTexture ensures it by refusing small clouds, since
    // every point was stored with its centre.
    const Eigen::Vector3d* nearest = &cameras.front();
    for (const auto& c : cameras) {
      if ((c - p).squaredNorm() < (*nearest - p).squaredNorm()) nearest = &c;
    }
    // The sign of an estimated normal is arbitrary, but Poisson reconstruction takes it as the
    // outward side; mixed signs would fold the surface.
    if (filtered->normals_[i].dot(*nearest - p) < 0) filtered->normals_[i] = -filtered->normals_[i];
  }
  return filtered;
}

// The Poisson surface of the points without its least supported tenth, cropped to `box` (or to
// the points' bounds) and decimated to the detail's triangle budget.
std::shared_ptr<g::TriangleMesh> surface(const g::PointCloud& points,
                                         const g::AxisAlignedBoundingBox& bounds,
                                         const std::optional<BoundingBox>& box, Detail detail) {
  // One thread: the solver's pool spins at its barriers and crawls on a busy machine.
  auto [mesh, densities] = g::TriangleMesh::CreateFromPointCloudPoisson(
      points, detail == Detail::full ? 8 : 7, 0, 1.1f, false, 1);
  if (!mesh || mesh->triangles_.empty()) throw std::runtime_error("Poisson-Netz ist leer");
  std::vector<double> sorted = densities;
  // A partial sort suffices to find the limit. With 1000 densities it is the 101st smallest, and
  // the 100 below it go; vertices equal to the limit stay. There is one density per vertex, so the
  // mask fits the mesh.
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 10, sorted.end());
  const double threshold = sorted[sorted.size() / 10];
  std::vector<bool> drop(densities.size());
  for (std::size_t i = 0; i < densities.size(); ++i) drop[i] = densities[i] < threshold;
  mesh->RemoveVerticesByMask(drop);
  if (box) {
    mesh =
        mesh->Crop(g::AxisAlignedBoundingBox(Eigen::Vector3d(box->min.x, box->min.y, box->min.z),
                                             Eigen::Vector3d(box->max.x, box->max.y, box->max.z)));
  } else {
    // Poisson closes the surface even where no points were, so without a box the extent of the
    // unfiltered points limits how far it may reach.
    mesh = mesh->Crop(bounds);
  }
  const std::size_t maxTriangles = detail == Detail::full ? 30000 : 15000;
  if (mesh->triangles_.size() > maxTriangles) {
    mesh = mesh->SimplifyQuadricDecimation(static_cast<int>(maxTriangles),
                                           std::numeric_limits<double>::infinity(), 1.0);
  }
  mesh->RemoveUnreferencedVertices();
  if (mesh->triangles_.empty()) throw std::runtime_error("Netz nach dem Zuschneiden leer");
  return mesh;
}

// A square texture with a place for every triangle, and each triangle corner's place in it.
struct Atlas {
  int size = 0;
  platform::image::Image image;
  std::vector<std::array<double, 2>> cornerUV;  // pixels, three per triangle
};

// Two triangles per square cell of a grid, each painted from its corners' colours (the
// packaged Open3D has no UV atlas of its own).
Atlas paintAtlas(const g::TriangleMesh& mesh, Detail detail) {
  const int size = detail == Detail::full ? 2048 : 1024;
  const std::size_t triangleCount = mesh.triangles_.size();
  // The smallest square grid with room for all cells. 15000 triangles need 7500 cells, so perRow
  // is 87 and a cell measures about 11.8 pixels in a 1024 texture, which leaves room for the inset
  // on both sides.
  const int perRow = static_cast<int>(std::ceil(std::sqrt((triangleCount + 1) / 2.0)));
  const double cell = static_cast<double>(size) / perRow;
  const double inset = 1.0;
  Atlas atlas;
  atlas.size = size;
  platform::image::Image& image = atlas.image;
  image.width = size;
  image.height = size;
  image.rgb.assign(static_cast<std::size_t>(size) * size * 3, 128);
  std::vector<std::array<double, 2>>& cornerUV = atlas.cornerUV;
  cornerUV.resize(triangleCount * 3);
  for (std::size_t t = 0; t < triangleCount; ++t) {
    // Triangles 2k and 2k + 1 share cell k, the even one as the lower half: triangle 5 is the
    // upper half of cell 2.
    const std::size_t c = t / 2;
    const double x0 = static_cast<double>(c % perRow) * cell + inset;
    const double y0 = static_cast<double>(c / perRow) * cell + inset;
    const double span = cell - 2 * inset;
    const bool upper = t % 2 == 1;
    // Lower half: (0,0), (1,0), (0,1); upper half: (1,1), (0,1), (1,0) of the cell.
    const double corner[3][2] = {{upper ? 1.0 : 0.0, upper ? 1.0 : 0.0},
                                 {upper ? 0.0 : 1.0, upper ? 1.0 : 0.0},
                                 {upper ? 1.0 : 0.0, upper ? 0.0 : 1.0}};
    for (int k = 0; k < 3; ++k) {
      cornerUV[3 * t + k] = {x0 + corner[k][0] * span, y0 + corner[k][1] * span};
    }
    const Eigen::Vector3i& tri = mesh.triangles_[t];
    const Eigen::Vector3d colours[3] = {mesh.vertex_colors_[tri[0]], mesh.vertex_colors_[tri[1]],
                                        mesh.vertex_colors_[tri[2]]};
    // Painting covers the whole cell including its inset. The clamping below carries the edge
    // colours into that margin, so texture filtering at a triangle's edge does not pick up the
    // neighbouring cell.
    const int px0 = static_cast<int>(std::floor(x0 - inset)),
              py0 = static_cast<int>(std::floor(y0 - inset));
    const int px1 = std::min(size, static_cast<int>(std::ceil(x0 + span + inset)));
    const int py1 = std::min(size, static_cast<int>(std::ceil(y0 + span + inset)));
    for (int py = std::max(0, py0); py < py1; ++py) {
      for (int px = std::max(0, px0); px < px1; ++px) {
        // Cell coordinates of the pixel centre, clamped into the cell.
        double a = std::clamp((px + 0.5 - x0) / span, 0.0, 1.0);
        double b = std::clamp((py + 0.5 - y0) / span, 0.0, 1.0);
        if ((a + b > 1) != upper) continue;
        // Mirroring lets both halves share one formula, as corner 0 is the right-angled one in
        // each. In the upper half, a = b = 0.9 becomes 0.1 and 0.1, which weights corner 0 with
        // 0.8.
        if (upper) a = 1 - a, b = 1 - b;
        // Barycentric weights: corner 0 at (0,0), 1 along a, 2 along b.
        const Eigen::Vector3d rgb = (1 - a - b) * colours[0] + a * colours[1] + b * colours[2];
        std::uint8_t* out = &image.rgb[(static_cast<std::size_t>(py) * size + px) * 3];
        for (int k = 0; k < 3; ++k) {
          out[k] = static_cast<std::uint8_t>(std::clamp(rgb[k], 0.0, 1.0) * 255 + 0.5);
        }
      }
    }
  }
  return atlas;
}

// Writes the texture as "textur.jpg", its material and the OBJ file `modelFile` that uses it.
void writeModel(const g::TriangleMesh& mesh, const Atlas& atlas,
                const std::filesystem::path& modelFile) {
  auto jpeg = platform::image::encodeJPEG(atlas.image, 0.9);
  if (!jpeg) throw std::runtime_error("Textur nicht als JPEG speicherbar");
  const auto folder = modelFile.parent_path();
  {
    std::ofstream out(folder / "textur.jpg", std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg->data()),
              static_cast<std::streamsize>(jpeg->size()));
    if (!out) throw std::runtime_error("Textur nicht speicherbar");
  }
  const std::string mtlName = modelFile.stem().string() + ".mtl";
  {
    std::ofstream out(folder / mtlName);
    out << "newmtl haut\nKd 1 1 1\nmap_Kd textur.jpg\n";
    if (!out) throw std::runtime_error("Material nicht speicherbar");
  }
  std::ofstream out(modelFile);
  out << "mtllib " << mtlName << "\n";
  for (const auto& v : mesh.vertices_) {
    out << "v " << core::formatNumber(v.x()) << " " << core::formatNumber(v.y()) << " "
        << core::formatNumber(v.z()) << "\n";
  }
  for (const auto& uv : atlas.cornerUV) {
    // Pixels counted from the top row; OBJ counts v from the bottom.
    out << "vt " << core::formatNumber(uv[0] / atlas.size) << " "
        << core::formatNumber(1.0 - uv[1] / atlas.size) << "\n";
  }
  out << "usemtl haut\n";
  for (std::size_t t = 0; t < mesh.triangles_.size(); ++t) {
    out << "f";
    // OBJ counts from 1. Vertices are shared between triangles but texture places are not, so
    // triangle 2 uses the vt entries 7, 8 and 9, in the order paintAtlas filled cornerUV.
    for (int c = 0; c < 3; ++c) out << " " << mesh.triangles_[t][c] + 1 << "/" << 3 * t + c + 1;
    out << "\n";
  }
  if (!out) throw std::runtime_error("Modell nicht speicherbar");
}

}  // namespace

// Sorting by name decides which photos count as neighbours, so names should follow the order of
// capture. The indices wrap around, which pairs the last photo with the first as in a walk round
// the object. Fewer than two photos give an empty cloud.
PointCloud depthPoints(const colmap::Model& model, const std::filesystem::path& images,
                       const std::optional<BoundingBox>& box, Detail detail) {
  std::vector<const colmap::Image*> ordered;
  for (const auto& image : model.images) ordered.push_back(&image);
  std::sort(ordered.begin(), ordered.end(),
            [](const auto* a, const auto* b) { return a->name < b->name; });
  Vec3d centre;
  for (const auto* image : ordered) centre = centre + image->centre();
  if (!ordered.empty()) centre = (1.0 / static_cast<double>(ordered.size())) * centre;

  PointCloud cloud;
  // Reduced detail reads every second pixel in both directions, about a quarter of the points.
  const int step = detail == Detail::full ? 1 : 2;
  const std::size_t n = ordered.size();
  for (std::size_t i = 0; n > 1 && i < n; ++i) {
    // Both neighbours, so that every side-by-side pair is tried with the right one on the right.
    addPair(model, *ordered[i], *ordered[(i + 1) % n], images, box, centre, step, cloud);
    addPair(model, *ordered[i], *ordered[(i + n - 1) % n], images, box, centre, step, cloud);
  }
  return cloud;
}

// The bounds come from the raw points and serve both as the scale for thinning and as the crop
// when there is no box. Colours must survive from the points to the mesh vertices, because
// paintAtlas reads them without a check of its own.
void meshAndTexture(const PointCloud& cloud, const std::optional<BoundingBox>& box, Detail detail,
                    const std::filesystem::path& modelFile) {
  if (cloud.points.size() < 1000) {
    throw std::runtime_error("Zu wenige Tiefenpunkte für ein Modell (" +
                             std::to_string(cloud.points.size()) + ")");
  }
  const open3d::geometry::PointCloud points = toOpen3d(cloud);
  const auto bounds = points.GetAxisAlignedBoundingBox();
  const auto oriented = orientedPoints(points, cameraCentres(cloud), bounds, detail);
  const auto mesh = surface(*oriented, bounds, box, detail);
  if (!mesh->HasVertexColors()) throw std::runtime_error("Netz ohne Farben");
  const Atlas atlas = paintAtlas(*mesh, detail);
  writeModel(*mesh, atlas, modelFile);
}

}  // namespace models3d::dense
