#pragma once

// Turns the engine's model into what the server receives: placed in the world frame with the
// camera alignment, ground found and checked, scale and position refined against the job's
// figure, trimmed to the figure and cut above the ground, written as "Q3D2" plus a JPEG.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "models3d/Alignment.h"
#include "models3d/FigureGrid.h"
#include "models3d/Mesh.h"
#include "models3d/MeshEncoder.h"

namespace models3d::PhotogrammetryCore {

struct Built {
  std::vector<std::uint8_t> mesh;     // "Q3D2" bytes
  std::vector<std::uint8_t> texture;  // JPEG bytes
  std::int64_t triangles = 0;
  double alignMm = 0;  // the camera alignment's rms in millimetres, one decimal
};

// Reads `modelFile` and post-processes it. Prints one summary line "[3D v2] …" to standard
// output (not to the log). Throws Failure noMesh, incomplete(coverage) or noTexture, and
// badAlignment when `camera` has no finite, positive scale or a non-finite rotation or
// translation (it would collapse or mirror the model). Synchronous; touches no shared state.
Built postProcess(const std::filesystem::path& modelFile, const Alignment& camera,
                  std::span<const Vec3f> figure, std::optional<float> figureGround);
Built postProcess(const Mesh& mesh, const Alignment& camera, std::span<const Vec3f> figure,
                  std::optional<float> figureGround);

// The mesh's vertex positions; empty when it has none.
std::vector<Vec3f> vertexPositions(const Mesh& mesh);

// The height along `up` of the lowest dense layer of vertices (a floor or table), from a
// histogram with bins of `binSize`; none for 199 vertices or fewer, a flat model, fewer than 5
// or more than 99 999 bins, or a bin size that is not a finite number above 0.
std::optional<float> findGround(std::span<const Vec3f> positions, Vec3f up, float binSize);

// Keeps the ground `g` only when at least 30 % of the vertices within 2 mm (world) of it lie
// outside the figure's footprint: a ground inside the footprint is the object's underside.
std::optional<float> checkGround(std::span<const Vec3f> positions, Vec3f up, float g,
                                 const Alignment& camera, const FigureBox& figureBox);

// Refines scale and translation (rotation fixed) by ten passes of closest-point matching of
// the model's vertices to the figure. Returns `alignment` unchanged for fewer than 100 points
// on either side; stops early at fewer than 50 pairs or when a pass gives no finite scale
// above 0, keeping the alignment of the pass before.
Alignment compareFigure(const Alignment& alignment, std::span<const Vec3f> positions,
                        std::span<const Vec3f> figure, Vec3f up, std::optional<float> ground);

// The test that keeps a world point when it is not below `cutHeight` and lies in the figure's
// box widened by 1 cm; none (keep everything) for a figure of fewer than 100 points.
std::optional<PointTest> makeTriangleFilter(std::span<const Vec3f> figure,
                                            std::optional<float> cutHeight);

// The share of the figure's 2 cm x-z cells that the world points reach; 1 without figure cells.
double groundCoverage(std::span<const Vec3f> figure, std::span<const Vec3f> world);

// rms in metres → millimetres with one decimal, halves away from zero.
double alignMm(double rms);

// "[3D v2] T Dreiecke, Maßstab s1 → s2, Kameras x.x mm, Grundfläche N %", without locale.
std::string summaryLine(std::int64_t triangles, double scaleBefore, double scaleAfter, double rms,
                        double coverage);

}  // namespace models3d::PhotogrammetryCore
