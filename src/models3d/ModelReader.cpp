/*
 * Turns an OBJ file, its material libraries and its first texture into a Mesh. ObjReader::read()
 * feeds the lines to parseLine(), which collects raw coordinates, materials and faces; face()
 * gives each distinct corner a vertex number and sorts triangles by the current material. Once the
 * whole file is read, assemble() copies the coordinates to their vertex numbers and loads the
 * materials. Errors in the OBJ are thrown as Failure, while a texture problem becomes text in the
 * material. The order of lines matters: indices and `usemtl` names resolve against what has been
 * read before them.
 */
#include "models3d/ModelReader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>

#include "models3d/Failure.h"
#include "models3d/ModelFolder.h"
#include "platform/image/ImageDecoding.h"

namespace models3d {
namespace {

using PhotogrammetryCore::Failure;

// Limits for files that are not what the engine writes: no line, list or texture may make the
// reader take memory or time out of proportion.
constexpr std::size_t kMaxLine = 64 * 1024;
// 16,777,216; also the limit for distinct corners, which become the vertices of the mesh.
constexpr std::size_t kMaxElements = std::size_t{1} << 24;   // each of v, vt and vn
constexpr std::size_t kMaxTriangles = std::size_t{1} << 25;  // after splitting polygons
constexpr std::size_t kMaxMaterials = 1024;
constexpr std::size_t kMaxMaterialFiles = 16;
constexpr std::size_t kMaxTextureBytes = std::size_t{512} << 20;

// Zero-based element indices of one face corner. vt and vn are -1 where the file gives none; v is
// present in each key that face() builds.
struct CornerKey {
  int v;
  int vt;
  int vn;
  bool operator==(const CornerKey&) const = default;
};

struct CornerHash {
  std::size_t operator()(const CornerKey& k) const {
    // Going through uint32 turns a missing index (-1) into 0xFFFFFFFF without filling the upper
    // half of the 64 bits. The multiplication binds tighter than the xor, so the earlier indices
    // are spread before the next one is mixed in.
    std::uint64_t h = static_cast<std::uint32_t>(k.v);
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.vt);
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.vn);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

std::string quoted(const std::filesystem::path& p) { return "„" + p.string() + "“"; }

// "\n" is not listed, because LineReader has already removed it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits off the next whitespace-separated token of `rest`; empty at the end.
std::string_view token(std::string_view& rest) {
  std::size_t i = 0;
  while (i < rest.size() && isSpace(rest[i])) ++i;
  std::size_t j = i;
  while (j < rest.size() && !isSpace(rest[j])) ++j;
  const std::string_view t = rest.substr(i, j - i);
  rest.remove_prefix(j);
  return t;
}

// Keeps the spaces inside the text, so material and texture names may contain them, unlike names
// taken with token().
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool parseFloat(std::string_view t, float& out) {
  // std::from_chars does not accept a leading plus sign.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  // The whole token has to be a number: "2.png" is refused although it begins with one.
  // textureName() relies on this to tell arguments from a file name.
  return ec == std::errc() && end == t.data() + t.size();
}

struct MaterialSource {
  std::string name;
  std::string texture;  // the map_Kd file name as written, empty when none
};

// The file name of a "map_Kd" line after its options ("-s 1 1 1 -clamp on name.png").
std::string_view textureName(std::string_view rest) {
  static const std::map<std::string_view, int> kOptions = {
      {"-blendu", 1},  {"-blendv", 1}, {"-boost", 1},  {"-mm", 2},    {"-o", 3},
      {"-s", 3},       {"-t", 3},      {"-texres", 1}, {"-clamp", 1}, {"-bm", 1},
      {"-imfchan", 1}, {"-type", 1},   {"-cc", 1}};
  for (;;) {
    // Looks ahead on a copy, so that a token which is no option stays in `rest` and the file name
    // is returned whole, with any spaces in it.
    std::string_view probe = rest;
    const std::string_view option = token(probe);
    const auto known = kOptions.find(option);
    if (known == kOptions.end()) return trimmed(rest);
    rest = probe;
    // Up to the option's count of arguments; the numeric ones of -mm, -o, -s, -t are optional
    // after the first.
    for (int i = 0; i < known->second; ++i) {
      std::string_view next = rest;
      const std::string_view argument = token(next);
      float number = 0;
      // In "-s 2 tex.png" the first argument is taken unchecked, "tex.png" is not a number and
      // ends the option, and the next turn returns it as the name. With "-s 1 1 1 -clamp on
      // name.png" both options are used up first.
      if (argument.empty() || (i > 0 && !parseFloat(argument, number))) break;
      rest = next;
    }
  }
}

// Reads the materials of one material library into `materials` (new names only).
void readMaterialLibrary(const ModelFolder& folder, std::string_view name,
                         std::vector<MaterialSource>& materials,
                         std::map<std::string, int, std::less<>>& byName) {
  // Has to outlive `lines`, which holds only the descriptor number.
  const ModelFolder::Opened mtl = folder.open(name);
  if (mtl.problem != ModelFolder::Problem::none) return;  // as if there were no library
  LineReader lines(mtl.file, kMaxLine);
  std::string_view line;
  // Position in `materials` that the following lines belong to; -1 before the first newmtl and
  // after a repeated one, so that their map_Kd lines are skipped.
  int current = -1;
  LineReader::Status status;
  while ((status = lines.next(line)) == LineReader::Status::line) {
    std::string_view rest = line;
    const std::string_view keyword = token(rest);
    if (keyword == "newmtl") {
      const std::string materialName(trimmed(rest));
      // `byName` is shared by the libraries of a model, so the first definition wins across files
      // as well.
      if (byName.count(materialName)) {
        current = -1;  // a second definition of a name is ignored
        continue;
      }
      if (materials.size() >= kMaxMaterials) {
        throw Failure::noMesh("Die Materialdatei " + quoted(mtl.path) + " hat mehr als " +
                              std::to_string(kMaxMaterials) + " Materialien.");
      }
      // The id of a material is its position in `materials`. The map and the list must therefore
      // grow together, and entries may not be moved or removed.
      current = static_cast<int>(materials.size());
      byName.emplace(materialName, current);
      materials.push_back({materialName, {}});
    } else if (keyword == "map_Kd" && current >= 0) {
      // A later map_Kd of the same material replaces an earlier one.
      materials[static_cast<std::size_t>(current)].texture = std::string(textureName(rest));
    }
  }
  // A read error also ends the loop but is not reported: the materials found up to then are kept.
  // The line that was too long has not been counted yet, hence the + 1.
  if (status == LineReader::Status::tooLong) {
    throw Failure::noMesh("Zeile " + std::to_string(lines.lineNumber() + 1) +
                          " der Materialdatei " + quoted(mtl.path) + " ist zu lang.");
  }
}

std::string problemText(const ModelFolder::Opened& file) {
  switch (file.problem) {
    case ModelFolder::Problem::outside:
      return "Die Textur " + quoted(file.path) + " liegt außerhalb des Modellordners.";
    case ModelFolder::Problem::missing:
      return "Die Textur " + quoted(file.path) + " fehlt.";
    case ModelFolder::Problem::notAFile:
      return "Die Textur " + quoted(file.path) + " ist keine Datei.";
    case ModelFolder::Problem::tooLarge:
      return "Die Textur " + quoted(file.path) + " ist zu groß.";
    case ModelFolder::Problem::unreadable:
    case ModelFolder::Problem::none:
      break;
  }
  return "Die Textur " + quoted(file.path) + " ist nicht lesbar.";
}

// Returns a material in each case that ends without an exception: either baseColor is set or
// baseColorProblem says why it is not. Only ImageError is turned into text; other exceptions from
// decoding pass through.
std::shared_ptr<const Material> loadMaterial(const MaterialSource& source,
                                             const ModelFolder& folder, bool withTexture) {
  auto material = std::make_shared<Material>();
  material->name = source.name;
  if (source.texture.empty()) {
    material->baseColorProblem = "Das Material „" + source.name + "“ hat keine Textur.";
    return material;
  }
  // Checked before the file is opened, so textures of later submeshes cost neither reading nor
  // decoding.
  if (!withTexture) {
    material->baseColorProblem = "Nur die Textur des ersten Teilnetzes wird gelesen.";
    return material;
  }
  ModelFolder::Opened file = folder.open(source.texture);
  if (file.problem == ModelFolder::Problem::none) {
    // readAll() writes into the same `problem` that open() filled, so a failure of either step
    // reaches problemText() below.
    const auto bytes = readAll(file.file, kMaxTextureBytes, file.problem);
    if (bytes) {
      try {
        material->baseColor = std::make_shared<const Image>(platform::image::decodeImage(*bytes));
      } catch (const platform::image::ImageError& e) {
        material->baseColorProblem =
            "Die Textur " + quoted(file.path) + " ist kein Bild (" + e.what() + ").";
      }
      return material;
    }
  }
  material->baseColorProblem = problemText(file);
  return material;
}

// One OBJ file read into a mesh.
class ObjReader {
 public:
  explicit ObjReader(const std::filesystem::path& file) : file_(file), folder_(file) {}

  // Meant for one call per object, since the parsed data gathers in the members and is not
  // cleared.
  Mesh read() {
    const ModelFolder::Opened obj = ModelFolder::openFile(file_);
    if (obj.problem == ModelFolder::Problem::missing ||
        obj.problem == ModelFolder::Problem::notAFile) {
      throw Failure::noMesh("Die Modelldatei " + quoted(file_) + " fehlt oder ist keine Datei.");
    }
    if (obj.problem != ModelFolder::Problem::none) throw unreadable();
    LineReader lines(obj.file, kMaxLine);
    std::string_view line;
    LineReader::Status status;
    while ((status = lines.next(line)) == LineReader::Status::line) {
      // Set before parsing, so that malformed() can name the line at fault.
      line_ = lines.lineNumber();
      parseLine(line);
    }
    if (status == LineReader::Status::tooLong) {
      throw Failure::noMesh("Zeile " + std::to_string(lines.lineNumber() + 1) +
                            " der Modelldatei " + quoted(file_) + " ist zu lang (mehr als " +
                            std::to_string(kMaxLine) + " Zeichen).");
    }
    if (status == LineReader::Status::unreadable) throw unreadable();
    // face() creates a list only for a face with at least three corners, so a file holding nothing
    // but two-corner faces ends here too.
    if (indices_.empty()) {
      throw Failure::noMesh("Die Modelldatei " + quoted(file_) + " enthält keine Flächen.");
    }
    return assemble();
  }

 private:
  // The three helpers below return the Failure and leave the throw to the caller, where the
  // compiler can see that control ends.
  Failure unreadable() const {
    return Failure::noMesh("Die Modelldatei " + quoted(file_) + " ist nicht lesbar.");
  }
  Failure malformed() const {
    return Failure::noMesh("Zeile " + std::to_string(line_) + " der Modelldatei " + quoted(file_) +
                           " ist fehlerhaft.");
  }
  Failure tooMany(const char* what, std::size_t limit) const {
    return Failure::noMesh("Die Modelldatei " + quoted(file_) + " hat mehr als " +
                           std::to_string(limit) + " " + what + ".");
  }

  // Reads `count` numbers of a "v", "vt" or "vn" line; those after `required` default to 0.
  void numbers(std::string_view rest, std::vector<float>& out, int count, int required,
               const char* what) {
    // Elements already stored are counted before adding one, so the list stops at the limit
    // itself. Whatever follows the `count` numbers on a line is ignored.
    if (out.size() / static_cast<std::size_t>(count) >= kMaxElements) {
      throw tooMany(what, kMaxElements);
    }
    for (int i = 0; i < count; ++i) {
      const std::string_view t = token(rest);
      float value = 0;
      // "vt 0.5" becomes (0.5, 0), while "v 1 2" lacks a required number, falls through to
      // parseFloat() with an empty text and is malformed.
      if (t.empty() && i >= required) {
        out.push_back(0);
        continue;
      }
      if (!parseFloat(t, value)) throw malformed();
      out.push_back(value);
    }
  }

  // Lines with other keywords, comments and empty lines match no branch and are skipped.
  void parseLine(std::string_view line) {
    std::string_view rest = line;
    const std::string_view keyword = token(rest);
    if (keyword == "v") {
      numbers(rest, positions_, 3, 3, "Eckpunkte");
    } else if (keyword == "vt") {
      numbers(rest, texcoords_, 2, 1, "Texturkoordinaten");
    } else if (keyword == "vn") {
      numbers(rest, normals_, 3, 3, "Normalen");
    } else if (keyword == "f") {
      face(rest);
    } else if (keyword == "usemtl") {
      // Looked up at once, so the library has to be named above this line. An unknown name gives
      // -1, and the faces that follow form a submesh without material.
      const auto found = materialOf_.find(trimmed(rest));
      material_ = found == materialOf_.end() ? -1 : found->second;
    } else if (keyword == "mtllib") {
      for (std::string_view name = token(rest); !name.empty(); name = token(rest)) {
        // Counts over the whole file, including repeated names and libraries that cannot be
        // opened.
        if (++libraries_ > kMaxMaterialFiles) throw tooMany("Materialdateien", kMaxMaterialFiles);
        readMaterialLibrary(folder_, name, materials_, materialOf_);
      }
    }
  }

  // One index of a corner ("7", "-2"), resolved against the `count` elements read so far;
  // -1 when empty and `optional`. `what` is the German noun, `which` its relative pronoun.
  int index(std::string_view text, std::size_t count, bool optional, const char* what,
            const char* which) const {
    if (text.empty() && optional) return -1;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && value != 0) {
      // With 10 elements read, "7" gives 6 and "-2" gives 8, while "11" gives 10 and "-11" gives
      // -1; the last two fail the range check and are reported as missing. A valid result fits an
      // int, because the element limit is far below its range.
      const long long resolved = value > 0 ? value - 1 : static_cast<long long>(count) + value;
      if (resolved >= 0 && static_cast<unsigned long long>(resolved) < count) {
        return static_cast<int>(resolved);
      }
    } else if (ec != std::errc::result_out_of_range && (ec != std::errc() || value != 0)) {
      // Text that is no number, such as "12a" or an empty v, is a faulty line. "0" and numbers too
      // big for long long are readable but name no element, so they go on to the message below.
      throw malformed();
    }
    throw Failure::noMesh("Fläche " + std::to_string(faces_ + 1) + " verweist auf " + what + " " +
                          std::string(text) + ", " + which + " es nicht gibt.");
  }

  // Resolves the corners to vertex numbers, then splits the polygon into triangles in the list of
  // the current material. A corner that fails in index() ends the whole read.
  void face(std::string_view rest) {
    faceVertices_.clear();
    for (std::string_view corner = token(rest); !corner.empty(); corner = token(rest)) {
      // "v", "v/vt", "v//vn" or "v/vt/vn".
      const std::size_t slash = corner.find('/');
      const std::string_view v = corner.substr(0, slash);
      std::string_view vt, vn;
      if (slash != std::string_view::npos) {
        const std::string_view after = corner.substr(slash + 1);
        const std::size_t second = after.find('/');
        // For "5//2" `after` is "/2", so vt is empty and vn is "2"; for "5/3" there is no second
        // slash and vn stays empty. Empty parts become -1. A fourth part, as in "1/2/3/4", stays
        // in vn and makes index() fail.
        vt = after.substr(0, second);
        if (second != std::string_view::npos) vn = after.substr(second + 1);
      }
      const CornerKey key{index(v, positions_.size() / 3, false, "Eckpunkt", "den"),
                          index(vt, texcoords_.size() / 2, true, "Texturkoordinate", "die"),
                          index(vn, normals_.size() / 3, true, "Normale", "die")};
      // One corner without vt turns texture coordinates off for the whole mesh, since assemble()
      // fills them for all vertices or for none. Normals follow the same rule.
      allTexcoords_ = allTexcoords_ && key.vt >= 0;
      allNormals_ = allNormals_ && key.vn >= 0;
      // The map's size before the insertion is the next free number, so vertices are numbered 0,
      // 1, 2 and so on without gaps. A corner seen before keeps its number.
      auto [it, added] = vertexOf_.try_emplace(key, static_cast<std::uint32_t>(vertexOf_.size()));
      if (added && vertexOf_.size() > kMaxElements) tooManyVertices();
      faceVertices_.push_back(it->second);
    }
    ++faces_;
    const std::size_t corners = faceVertices_.size();
    // Points and lines add no triangle, though their corners have been checked and numbered like
    // any others.
    if (corners < 3) return;
    // A polygon with n corners gives n - 2 triangles, a quad two. The limit is checked before
    // anything is added to a list.
    triangles_ += corners - 2;
    if (triangles_ > kMaxTriangles) throw tooMany("Dreiecke", kMaxTriangles);
    // A material's first face opens its submesh, which fixes the submesh order. Returning to that
    // material later adds to the same list.
    auto [slot, isNew] = submeshOf_.try_emplace(material_, indices_.size());
    if (isNew) {
      indices_.emplace_back();
      materialIds_.push_back(material_);
    }
    // A fan of triangles around the first corner.
    auto& list = indices_[slot->second];
    // Five corners give (0,1,2), (0,2,3) and (0,3,4), which keeps the direction the polygon was
    // written in.
    for (std::size_t c = 1; c + 1 < corners; ++c) {
      list.insert(list.end(), {faceVertices_[0], faceVertices_[c], faceVertices_[c + 1]});
    }
  }

  [[noreturn]] void tooManyVertices() const { throw tooMany("Eckpunkte", kMaxElements); }

  Mesh assemble() {
    Mesh mesh;
    mesh.vertexCount = vertexOf_.size();
    mesh.positions.resize(mesh.vertexCount);
    if (allTexcoords_) mesh.texcoords.resize(mesh.vertexCount);
    if (allNormals_) mesh.normals.resize(mesh.vertexCount);
    // The map's order is unspecified, but each entry carries its target position. As the numbers
    // have no gaps, every slot is filled and the result does not depend on that order.
    for (const auto& [key, vertex] : vertexOf_) {
      const float* v = &positions_[static_cast<std::size_t>(key.v) * 3];
      mesh.positions[vertex] = {v[0], v[1], v[2]};
      // The flag also guards the lookup: while it is true no key has vt -1, which would turn into
      // a huge offset.
      if (allTexcoords_) {
        const float* t = &texcoords_[static_cast<std::size_t>(key.vt) * 2];
        mesh.texcoords[vertex] = {t[0], t[1]};
      }
      if (allNormals_) {
        const float* n = &normals_[static_cast<std::size_t>(key.vn) * 3];
        mesh.normals[vertex] = {n[0], n[1], n[2]};
      }
    }
    // Only the first submesh's texture is ever used: the others are not read at all.
    for (std::size_t i = 0; i < indices_.size(); ++i) {
      Submesh submesh;
      submesh.indices = IndexBuffer::pack(indices_[i], 32);
      const int id = materialIds_[i];
      // Faces without a known material carry -1, and their submesh is left without one.
      if (id >= 0) {
        submesh.material = loadMaterial(materials_[static_cast<std::size_t>(id)], folder_, i == 0);
      }
      mesh.submeshes.push_back(std::move(submesh));
    }
    return mesh;
  }

  std::filesystem::path file_;
  ModelFolder folder_;
  std::size_t line_ = 0;
  std::vector<float> positions_;  // 3 per v
  std::vector<float> texcoords_;  // 2 per vt
  std::vector<float> normals_;    // 3 per vn
  std::vector<MaterialSource> materials_;
  std::map<std::string, int, std::less<>> materialOf_;
  std::size_t libraries_ = 0;
  int material_ = -1;  // of the faces that follow
  std::size_t faces_ = 0;
  std::size_t triangles_ = 0;
  // Its size doubles as the next vertex number, so entries must not be erased while faces are
  // read.
  std::unordered_map<CornerKey, std::uint32_t, CornerHash> vertexOf_;
  std::map<int, std::size_t> submeshOf_;  // material id → position in `indices_`
  // Runs parallel to `indices_`: entry i is the material id of submesh i, or -1.
  std::vector<int> materialIds_;
  std::vector<std::vector<std::uint32_t>> indices_;
  // Corners of the current face, kept as a member so that its memory is reused from face to face.
  std::vector<std::uint32_t> faceVertices_;
  bool allTexcoords_ = true;
  bool allNormals_ = true;
};

}  // namespace

Mesh readModel(const std::filesystem::path& file) { return ObjReader(file).read(); }

}  // namespace models3d
