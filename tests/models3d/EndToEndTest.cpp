#include <algorithm>
#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "core/Numbers.h"
#include "models3d/PhotogrammetryCore.h"

using namespace models3d;
using namespace models3d::PhotogrammetryCore;

namespace {

// The world: a 20 × 30 × 25 cm box standing on a table top at y = 0.8, centred over x = z = 0.
constexpr double kGround = 0.8;
constexpr double kTop = 1.1;
constexpr double kHalfX = 0.1;
constexpr double kHalfZ = 0.125;

using fixture::axisAngle;

// The engine's frame: world = 2 · (R · session) + t.
struct EngineFrame {
  double scale = 2;
  Mat3d rotation = axisAngle({0.3, 1, -0.2}, 0.7);
  Vec3d translation{0.3, -0.2, 1.0};

  Vec3d toSession(Vec3d w) const {
    const Vec3d d = (1 / scale) * (w - translation);
    return {dot(rotation.columns[0], d), dot(rotation.columns[1], d), dot(rotation.columns[2], d)};
  }
  Vec3d directionToSession(Vec3d n) const {
    return {dot(rotation.columns[0], n), dot(rotation.columns[1], n), dot(rotation.columns[2], n)};
  }
};

// Writes grids of quads as OBJ text, every position converted into the engine's frame.
class ObjWriter {
 public:
  explicit ObjWriter(const EngineFrame& frame) : frame_(frame) {}

  // A grid from `origin` along `du` and `dv` (world), nu × nv quads, with uvs from uv0 spanning
  // uvSize, and `lift(k)` added to the height of the k-th vertex.
  void grid(Vec3d origin, Vec3d du, Vec3d dv, int nu, int nv, Vec2f uv0, Vec2f uvSize, Vec3d normal,
            double jitter = 0) {
    const int first = vertices_;
    const Vec3d n = frame_.directionToSession(normal);
    normals_ += "vn " + num(n.x) + " " + num(n.y) + " " + num(n.z) + "\n";
    ++normalCount_;
    for (int j = 0; j <= nv; ++j) {
      for (int i = 0; i <= nu; ++i) {
        Vec3d w = origin + (static_cast<double>(i) / nu) * du + (static_cast<double>(j) / nv) * dv;
        w.y += jitter * std::sin(1.7 * vertices_);
        const Vec3d p = frame_.toSession(w);
        text_ += "v " + num(p.x) + " " + num(p.y) + " " + num(p.z) + "\n";
        text_ +=
            "vt " + num(uv0.u + uvSize.u * i / nu) + " " + num(uv0.v + uvSize.v * j / nv) + "\n";
        ++vertices_;
      }
    }
    for (int j = 0; j < nv; ++j) {
      for (int i = 0; i < nu; ++i) {
        const int a = first + j * (nu + 1) + i + 1;
        const int corners[4] = {a, a + 1, a + nu + 2, a + nu + 1};
        faces_ += "f";
        for (int c : corners) {
          faces_ += " " + std::to_string(c) + "/" + std::to_string(c) + "/" +
                    std::to_string(normalCount_);
        }
        faces_ += "\n";
      }
    }
  }

  std::string text() const {
    return "mtllib model.mtl\n" + text_ + normals_ + "usemtl skin\n" + faces_;
  }

 private:
  static std::string num(double v) { return core::formatNumber(v); }
  const EngineFrame& frame_;
  std::string text_, normals_, faces_;
  int vertices_ = 0;
  int normalCount_ = 0;
};

// Signed distance of a point from the box surface (0 on the surface).
double offBox(const Vec3f& p) {
  return std::max({std::abs(p.x) - kHalfX, std::abs(p.z) - kHalfZ, p.y - kTop, kGround - p.y});
}

}  // namespace

TEST(PostProcessEndToEnd, PlacesTrimsAndTexturesAModelFromTheEnginesFile) {
  const EngineFrame frame;
  ObjWriter obj(frame);
  // Texture regions: box top bottom-left (red), sides bottom-right (green), table top half (blue).
  const Vec2f top{0.05f, 0.05f}, side{0.55f, 0.05f}, table{0.05f, 0.55f};
  const Vec2f quarter{0.4f, 0.4f};
  obj.grid({-0.5, kGround, -0.5}, {1, 0, 0}, {0, 0, 1}, 20, 20, table, {0.9f, 0.4f}, {0, 1, 0},
           0.0014);
  obj.grid({-kHalfX, kTop, -kHalfZ}, {0.2, 0, 0}, {0, 0, 0.25}, 20, 25, top, quarter, {0, 1, 0});
  obj.grid({-kHalfX, kGround, kHalfZ}, {0.2, 0, 0}, {0, 0.3, 0}, 20, 30, side, quarter, {0, 0, 1});
  obj.grid({kHalfX, kGround, -kHalfZ}, {-0.2, 0, 0}, {0, 0.3, 0}, 20, 30, side, quarter,
           {0, 0, -1});
  obj.grid({kHalfX, kGround, kHalfZ}, {0, 0, -0.25}, {0, 0.3, 0}, 25, 30, side, quarter, {1, 0, 0});
  obj.grid({-kHalfX, kGround, -kHalfZ}, {0, 0, 0.25}, {0, 0.3, 0}, 25, 30, side, quarter,
           {-1, 0, 0});

  Image texture = fixture::solidImage(256, 128, 0x2040E0);
  fixture::paint(texture, 0, 64, 128, 128, 0xE02020);
  fixture::paint(texture, 128, 64, 256, 128, 0x20E020);
  fixture::TempFolder folder;
  folder.write("model.obj", obj.text());
  folder.write("model.mtl", "newmtl skin\nKd 1 1 1\nmap_Kd skin.png\n");
  folder.write("skin.png", fixture::pngBytes(texture));

  // The figure: points on the box's surface; the cameras: a ring around it, seen by the engine
  // with a little noise.
  std::vector<Vec3f> figure;
  std::uint32_t state = 7;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  for (int i = 0; i < 15000; ++i) {
    const double a = next(), b = next();
    Vec3d q;
    switch (i % 5) {
      case 0:
        q = {-kHalfX + 0.2 * a, kTop, -kHalfZ + 0.25 * b};
        break;
      case 1:
        q = {-kHalfX + 0.2 * a, kGround + 0.3 * b, kHalfZ};
        break;
      case 2:
        q = {-kHalfX + 0.2 * a, kGround + 0.3 * b, -kHalfZ};
        break;
      case 3:
        q = {kHalfX, kGround + 0.3 * b, -kHalfZ + 0.25 * a};
        break;
      default:
        q = {-kHalfX, kGround + 0.3 * b, -kHalfZ + 0.25 * a};
        break;
    }
    figure.push_back(narrow(q));
  }
  std::vector<Vec3d> worldCameras, engineCameras;
  for (int k = 0; k < 12; ++k) {
    const double angle = 0.52 * k;
    const Vec3d w{1.2 * std::cos(angle), 1.0 + 0.05 * k, 1.2 * std::sin(angle)};
    worldCameras.push_back(w);
    engineCameras.push_back(
        frame.toSession(w + Vec3d{0.0003 * std::sin(3.1 * k), 0.0002 * std::cos(k), 0}));
  }
  const Alignment camera = alignPoses(engineCameras, worldCameras);
  ASSERT_LT(camera.rms, 0.001);

  auto run = [&](std::optional<float> figureGround, std::string& summary) {
    testing::internal::CaptureStdout();
    std::optional<Built> built;
    try {
      built = postProcess(folder.path() / "model.obj", camera, figure, figureGround);
    } catch (const Failure& f) {
      ADD_FAILURE() << f.text() << " " << f.detail();
    }
    summary = testing::internal::GetCapturedStdout();
    return built;
  };
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "German locale missing";
  std::string summary;
  const std::optional<Built> built = run(static_cast<float>(kGround), summary);
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(built);

  // The summary line, with points, not commas, under the German locale.
  const std::string start =
      "[3D v2] " + std::to_string(built->triangles) + " Dreiecke, Maßstab 2.000 → ";
  EXPECT_EQ(summary.rfind(start, 0), 0u) << summary;
  EXPECT_NE(summary.find(", Kameras 0."), std::string::npos) << summary;
  EXPECT_NE(summary.find(" mm, Grundfläche "), std::string::npos) << summary;
  EXPECT_EQ(std::count(summary.begin(), summary.end(), ','), 3) << summary;  // separators only
  EXPECT_EQ(summary.substr(summary.size() - 3), " %\n") << summary;
  EXPECT_EQ(built->alignMm, std::round(camera.rms * 10000) / 10);

  // Geometry: only the box is left, cut above the table, where the world frame puts it.
  const auto file = fixture::readQ3D2(built->mesh);
  EXPECT_EQ(file.triangles, built->triangles);
  EXPECT_GT(built->triangles, 5000);
  float lowest = 10, highest = -10, widest = 0;
  double worst = 0;
  std::optional<std::size_t> topTriangle;
  for (std::size_t t = 0; t < file.triangles; ++t) {
    bool onTop = true;
    for (std::size_t c = 0; c < 3; ++c) {
      const float* f = &file.positions[t * 9 + c * 3];
      const Vec3f p{f[0], f[1], f[2]};
      worst = std::max(worst, std::abs(offBox(p)));
      lowest = std::min(lowest, p.y);
      highest = std::max(highest, p.y);
      widest = std::max(widest, std::abs(p.x));
      onTop = onTop && p.y > kTop - 0.001;
    }
    if (onTop && !topTriangle) topTriangle = t;
  }
  EXPECT_LT(worst, 0.001);
  EXPECT_NEAR(highest, kTop, 0.001);
  EXPECT_NEAR(widest, kHalfX, 0.001);
  EXPECT_GE(lowest, kGround + 0.002);  // the table and the box's lowest row are cut away
  EXPECT_LT(lowest, kGround + 0.02);

  // The top's normals point up; its uvs pick the red quarter of the JPEG.
  ASSERT_TRUE(topTriangle);
  const float* n = &file.normals[*topTriangle * 9];
  EXPECT_NEAR(n[0], 0, 1e-4);
  EXPECT_NEAR(n[1], 1, 1e-4);
  EXPECT_NEAR(n[2], 0, 1e-4);
  const Image jpeg = fixture::decodeJPEG(built->texture);
  ASSERT_EQ(jpeg.width, 256);
  ASSERT_EQ(jpeg.height, 128);
  const float u = file.uvs[*topTriangle * 6], v = file.uvs[*topTriangle * 6 + 1];
  const std::uint32_t colour =
      fixture::pixel(jpeg, static_cast<int>(u * 256), static_cast<int>((1 - v) * 128));
  EXPECT_GT(static_cast<int>(colour >> 16), 0xC0);
  EXPECT_LT(static_cast<int>((colour >> 8) & 0xFF), 0x50);

  // The model's ground lands on the figure's ground, wherever the server puts it; without one
  // the model stays where the cameras put it and is cut 3 mm above its own ground.
  auto heights = [](const Built& b) {
    const auto f = fixture::readQ3D2(b.mesh);
    float lo = 10, hi = -10;
    for (std::size_t i = 1; i < f.positions.size(); i += 3) {
      lo = std::min(lo, f.positions[i]);
      hi = std::max(hi, f.positions[i]);
    }
    return std::pair{lo, hi};
  };
  std::string ignored;
  const auto raised = run(static_cast<float>(kGround + 0.005), ignored);
  ASSERT_TRUE(raised);
  EXPECT_NEAR(heights(*raised).second, kTop + 0.005, 0.001);
  EXPECT_GE(heights(*raised).first, kGround + 0.005 + 0.002);
  const auto own = run(std::nullopt, ignored);
  ASSERT_TRUE(own);
  EXPECT_NEAR(heights(*own).second, kTop, 0.001);
  EXPECT_GE(heights(*own).first, kGround + 0.002);
}
