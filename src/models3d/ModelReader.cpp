#include "models3d/ModelReader.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include <tiny_obj_loader.h>

#include "models3d/Failure.h"
#include "platform/ReadFile.h"
#include "platform/image/ImageDecoding.h"

namespace models3d {
namespace {

using PhotogrammetryCore::Failure;

struct CornerKey {
  int v;
  int vt;
  int vn;
  bool operator==(const CornerKey&) const = default;
};

struct CornerHash {
  std::size_t operator()(const CornerKey& k) const {
    std::uint64_t h = static_cast<std::uint32_t>(k.v);
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.vt);
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.vn);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

std::string quoted(const std::filesystem::path& p) { return "„" + p.string() + "“"; }

std::shared_ptr<const Material> loadMaterial(const tinyobj::material_t& source,
                                             const std::filesystem::path& folder) {
  auto material = std::make_shared<Material>();
  material->name = source.name;
  if (source.diffuse_texname.empty()) {
    material->baseColorProblem = "Das Material „" + source.name + "“ hat keine Textur.";
    return material;
  }
  const std::filesystem::path file = folder / source.diffuse_texname;
  const auto read = platform::readFile(file);
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(read.bytes.data()), read.bytes.size());
  if (read.error == std::errc::no_such_file_or_directory) {
    material->baseColorProblem = "Die Textur " + quoted(file) + " fehlt.";
    return material;
  }
  if (read.error) {
    material->baseColorProblem = "Die Textur " + quoted(file) + " ist nicht lesbar.";
    return material;
  }
  try {
    material->baseColor = std::make_shared<const Image>(platform::image::decodeImage(bytes));
  } catch (const std::exception& e) {
    material->baseColorProblem =
        "Die Textur " + quoted(file) + " ist kein Bild (" + e.what() + ").";
  }
  return material;
}

// Checks one index of a corner against its own array; -1 (absent) is allowed where `optional`.
// `what` is the German noun, `which` its relative pronoun ("Eckpunkt", "den").
void checkIndex(int index, std::size_t size, bool optional, const char* what, const char* which,
                std::size_t face) {
  if (index == -1 && optional) return;
  if (index < 0 || static_cast<std::size_t>(index) >= size) {
    throw Failure::noMesh("Fläche " + std::to_string(face + 1) + " verweist auf " + what + " " +
                          std::to_string(static_cast<long long>(index) + 1) + ", " + which +
                          " es nicht gibt.");
  }
}

}  // namespace

Mesh readModel(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    throw Failure::noMesh("Die Modelldatei " + quoted(file) + " fehlt oder ist keine Datei.");
  }
  tinyobj::ObjReaderConfig config;
  config.triangulate = false;
  config.vertex_color = false;
  const std::filesystem::path folder = file.parent_path();
  config.mtl_search_path = folder.string();
  tinyobj::ObjReader reader;
  if (!reader.ParseFromFile(file.string(), config)) {
    throw Failure::noMesh("Die Modelldatei " + quoted(file) + " ist nicht lesbar.");
  }
  const tinyobj::attrib_t& attrib = reader.GetAttrib();
  const std::size_t nv = attrib.vertices.size() / 3;
  const std::size_t nt = attrib.texcoords.size() / 2;
  const std::size_t nn = attrib.normals.size() / 3;
  const auto& materials = reader.GetMaterials();

  Mesh mesh;
  std::unordered_map<CornerKey, std::uint32_t, CornerHash> vertexOf;
  std::map<int, std::size_t> submeshOf;  // material id → position in `indices`
  std::vector<int> materialIds;
  std::vector<std::vector<std::uint32_t>> indices;
  bool allTexcoords = true;
  bool allNormals = true;
  std::size_t face = 0;
  std::vector<std::uint32_t> faceVertices;

  for (const auto& shape : reader.GetShapes()) {
    const auto& m = shape.mesh;
    std::size_t offset = 0;
    for (std::size_t f = 0; f < m.num_face_vertices.size(); ++f, ++face) {
      const std::size_t corners = m.num_face_vertices[f];
      if (offset + corners > m.indices.size()) {
        throw Failure::noMesh("Die Modelldatei " + quoted(file) + " ist fehlerhaft.");
      }
      faceVertices.clear();
      for (std::size_t c = 0; c < corners; ++c) {
        const tinyobj::index_t& idx = m.indices[offset + c];
        checkIndex(idx.vertex_index, nv, false, "Eckpunkt", "den", face);
        checkIndex(idx.texcoord_index, nt, true, "Texturkoordinate", "die", face);
        checkIndex(idx.normal_index, nn, true, "Normale", "die", face);
        allTexcoords = allTexcoords && idx.texcoord_index >= 0;
        allNormals = allNormals && idx.normal_index >= 0;
        const CornerKey key{idx.vertex_index, idx.texcoord_index, idx.normal_index};
        auto [it, added] = vertexOf.try_emplace(key, static_cast<std::uint32_t>(vertexOf.size()));
        if (added && vertexOf.size() > std::numeric_limits<std::uint32_t>::max()) {
          throw Failure::noMesh("Das Modell hat zu viele Eckpunkte.");
        }
        faceVertices.push_back(it->second);
      }
      offset += corners;
      if (corners < 3) continue;
      const int materialId = f < m.material_ids.size() ? m.material_ids[f] : -1;
      auto [slot, isNew] = submeshOf.try_emplace(materialId, indices.size());
      if (isNew) {
        indices.emplace_back();
        materialIds.push_back(materialId);
      }
      auto& list = indices[slot->second];
      for (std::size_t c = 1; c + 1 < corners; ++c) {
        list.insert(list.end(), {faceVertices[0], faceVertices[c], faceVertices[c + 1]});
      }
    }
  }
  if (indices.empty()) {
    throw Failure::noMesh("Die Modelldatei " + quoted(file) + " enthält keine Flächen.");
  }

  mesh.vertexCount = vertexOf.size();
  mesh.positions.resize(mesh.vertexCount);
  if (allTexcoords) mesh.texcoords.resize(mesh.vertexCount);
  if (allNormals) mesh.normals.resize(mesh.vertexCount);
  for (const auto& [key, vertex] : vertexOf) {
    const float* v = &attrib.vertices[static_cast<std::size_t>(key.v) * 3];
    mesh.positions[vertex] = {v[0], v[1], v[2]};
    if (allTexcoords) {
      const float* t = &attrib.texcoords[static_cast<std::size_t>(key.vt) * 2];
      mesh.texcoords[vertex] = {t[0], t[1]};
    }
    if (allNormals) {
      const float* n = &attrib.normals[static_cast<std::size_t>(key.vn) * 3];
      mesh.normals[vertex] = {n[0], n[1], n[2]};
    }
  }

  std::map<int, std::shared_ptr<const Material>> loaded;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    Submesh submesh;
    submesh.indices = IndexBuffer::pack(indices[i], 32);
    const int id = materialIds[i];
    if (id >= 0 && static_cast<std::size_t>(id) < materials.size()) {
      auto& material = loaded[id];
      if (!material) material = loadMaterial(materials[static_cast<std::size_t>(id)], folder);
      submesh.material = material;
    }
    mesh.submeshes.push_back(std::move(submesh));
  }
  return mesh;
}

}  // namespace models3d
