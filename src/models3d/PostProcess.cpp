/*
 * Places the engine's model in the job's world, trims it against the figure and packs mesh and
 * texture for upload. The camera fit is the starting point; the model's ground and the figure then
 * refine it, and the placement that results serves the trimming, the encoding and the coverage
 * check alike. A model too small, too incomplete or without a texture ends in a Failure.
 */
#include "models3d/PostProcess.h"

#include <cmath>
#include <cstdio>

#include "core/Numbers.h"
#include "models3d/Failure.h"
#include "models3d/ModelReader.h"
#include "models3d/TextureExport.h"

namespace models3d::PhotogrammetryCore {
namespace {

// postProcess divides by the scale, and one non-finite number would spread to every placed vertex.
bool usable(const Alignment& a) {
  return std::isfinite(a.scale) && a.scale > 0 && isFinite(a.rotation.columns[0]) &&
         isFinite(a.rotation.columns[1]) && isFinite(a.rotation.columns[2]) &&
         isFinite(a.translation);
}

// Standard output only; a closed or broken output must not stop the computation (the program
// ignores SIGPIPE, so a failed write just returns an error here).
void printSummary(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed at once, so the line does not wait in the buffer when the output is a pipe or file.
  std::fflush(stdout);
}

}  // namespace

std::vector<Vec3f> vertexPositions(const Mesh& mesh) {
  if (!mesh.hasPositions()) return {};
  return mesh.positions;
}

// Metres to millimetres with one decimal: 0.01234 becomes 123.4, rounded 123, and so 12.3.
double alignMm(double rms) { return std::round(rms * 10000) / 10; }

std::string summaryLine(std::int64_t triangles, double scaleBefore, double scaleAfter, double rms,
                        double coverage) {
  return "[3D v2] " + std::to_string(triangles) + " Dreiecke, Maßstab " +
         core::formatFixed(scaleBefore, 3) + " → " + core::formatFixed(scaleAfter, 3) +
         ", Kameras " + core::formatFixed(rms * 1000, 1) + " mm, Grundfläche " +
         core::formatFixed(coverage * 100, 0) + " %";
}

Built postProcess(const std::filesystem::path& modelFile, const Alignment& camera,
                  std::span<const Vec3f> figure, std::optional<float> figureGround) {
  return postProcess(readModel(modelFile), camera, figure, figureGround);
}

Built postProcess(const Mesh& mesh, const Alignment& camera, std::span<const Vec3f> figure,
                  std::optional<float> figureGround) {
  if (!usable(camera)) throw Failure::badAlignment(camera.rms * 1000);

  const std::vector<Vec3f> positions = vertexPositions(mesh);
  const double s1 = camera.scale;
  // Row 1 of the rotation yields the world's y, so in the model's own frame it is the direction
  // that points up.
  const Vec3f up = narrow(camera.rotation.row(1));

  // The tolerance is 1 mm of world length in model units: at scale 0.5 it is 0.002.
  std::optional<float> ground = findGround(positions, up, static_cast<float>(0.001 / s1));
  if (ground) ground = checkGround(positions, up, *ground, camera, FigureBox::of(figure));

  Alignment placed = compareFigure(camera, positions, figure, up, ground);
  const double s2 = placed.scale;
  constexpr double kAboveGround = static_cast<double>(0.003f);
  std::optional<float> cut;
  if (ground) {
    const double modelGround = placed.translation.y + static_cast<double>(*ground) * s2;
    if (figureGround) {
      // Shifts the model so its ground meets the figure's. With translation.y 0.10, ground -0.5
      // and scale 2, the model's ground is at -0.90; for a figure ground of 0 translation.y
      // becomes 1.00.
      placed.translation.y =
          (static_cast<double>(*figureGround) - modelGround) + placed.translation.y;
    }
    // Computed after the shift, so the cut lies 3 mm above the ground where the model now stands.
    cut =
        static_cast<float>(placed.translation.y + static_cast<double>(*ground) * s2 + kAboveGround);
  } else if (figureGround) {
    // Without a ground found in the model, the figure's serves, 2 mm lower. If neither is known
    // there is no cut height.
    cut = *figureGround - 0.002f;
  }

  const std::optional<PointTest> filter = makeTriangleFilter(figure, cut);
  EncodedMesh encoded = encodeMesh(mesh, filter, placed);
  if (encoded.triangles < 500) {
    throw Failure::noMesh("Nach dem Zuschneiden bleiben " + std::to_string(encoded.triangles) +
                          " Dreiecke, nötig sind mindestens 500.");
  }

  std::vector<Vec3f> kept;
  kept.reserve(positions.size());
  for (const Vec3f& p : positions) {
    const Vec3f w = narrow(placed.apply(widen(p)));
    // The same filter as for the mesh, applied to placed vertices; without a filter all are kept.
    if (!filter || (*filter)(w)) kept.push_back(w);
  }
  const double coverage = groundCoverage(figure, kept);
  // Printed before the coverage check, so a model refused there still leaves its numbers in the
  // output.
  printSummary(summaryLine(encoded.triangles, s1, s2, camera.rms, coverage));
  // Exactly 0.75 passes. Below 100 figure points the coverage is printed but decides nothing.
  if (figure.size() >= 100 && coverage < 0.75) throw Failure::incomplete(coverage);

  // The texture comes last, so no image work is spent on a model its geometry has ruled out.
  const std::shared_ptr<const Image> image = extractTexture(mesh);
  if (!image) {
    const auto& material = mesh.submeshes.front().material;
    throw Failure::noTexture(material && !material->baseColorProblem.empty()
                                 ? material->baseColorProblem
                                 : "Das Modell hat keine Textur.");
  }
  auto jpeg = encodeJPEG(*limitImageSize(image, 4096), 0.9);
  if (!jpeg) throw Failure::noTexture("Die Textur ließ sich nicht als JPEG speichern.");

  Built built;
  built.mesh = std::move(encoded.bytes);
  built.texture = std::move(*jpeg);
  built.triangles = encoded.triangles;
  // The error of the camera fit, not of the placement refined against the figure.
  built.alignMm = alignMm(camera.rms);
  return built;
}

}  // namespace models3d::PhotogrammetryCore
