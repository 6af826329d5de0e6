#pragma once

// Reads the model file the photogrammetry engine writes: a Wavefront OBJ with its MTL and a
// JPEG or PNG base-colour texture ("map_Kd", relative to the OBJ's folder). Every distinct
// (v, vt, vn) corner becomes one vertex; polygons are split into a fan of triangles; faces are
// grouped into one submesh per material, in the order the materials are first used. Texture
// coordinates stay as the file has them (origin at the texture's bottom left).
//
// The files are read as files from outside: material libraries and textures are opened only
// inside the OBJ's folder and only when they are regular files; lines, element counts and
// texture sizes are bounded; only the first submesh's texture (the one that is exported) is
// read and decoded.

#include <filesystem>

#include "models3d/Mesh.h"

namespace models3d {

// Throws PhotogrammetryCore::Failure noMesh (with a German detail) when the file cannot be
// read, holds no faces, has a line or more elements than the limits allow, or a face refers
// to a v, vt or vn that does not exist (OBJ indices refer to elements above the face). A mesh where
// some corner has no vt (or vn) gets no texture coordinates (or normals) at all. A texture
// that is missing, outside the folder or does not decode leaves the material without
// `baseColor`, and `baseColorProblem` says why.
Mesh readModel(const std::filesystem::path& file);

}  // namespace models3d
