/*
 * Writes small OBJ models with their material libraries and textures into temporary folders, reads
 * them with readModel and checks the mesh, the texture or the failure that comes back. The tests
 * keep two outcomes apart: broken geometry makes readModel throw noMesh, while an absent or
 * undecodable texture still gives a mesh, only without a base colour. Missing texture coordinates
 * lie between the two, because reading succeeds and encodeMesh refuses the mesh later. Further
 * tests cover which files may be opened and the limits on line length and number of materials.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ModelFixture.h"
#include "models3d/Failure.h"
#include "models3d/MeshEncoder.h"
#include "models3d/ModelReader.h"
#include "models3d/TextureExport.h"

using namespace models3d;
using namespace models3d::PhotogrammetryCore;

namespace {

// A quad (two triangles after reading) with its texture: the bottom-left quarter of the
// 40 × 20 image is red, the rest grey. OBJ texture coordinates start at the bottom left.
const char* kQuad =
    "mtllib quad.mtl\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.25 0.25\n"
    "vn 0 0 1\n"
    "usemtl skin\n"
    "f 1/1/1 2/2/1 3/3/1 4/4/1\n";

Image quadTexture() {
  Image image = fixture::solidImage(40, 20, 0x808080);
  // Image rows count from the top, so rows 10 to 19 and columns 0 to 19 are the bottom-left
  // quarter.
  fixture::paint(image, 0, 10, 20, 20, 0xFF0000);
  return image;
}

// Turns the outcome of a read into a value that can be compared. Since unsupported stands for
// success here, a test that expects a file to be readable compares with that value. Other
// exception types pass through.
Failure::Kind failureOf(const std::filesystem::path& file) {
  try {
    readModel(file);
  } catch (const Failure& f) {
    EXPECT_FALSE(f.detail().empty());
    return f.kind();
  }
  return Failure::Kind::unsupported;  // "read without failure"
}

}  // namespace

TEST(ModelReader, ReadsATexturedObjWithItsUvOriginAtTheBottomLeft) {
  for (const std::string texture : {"skin.png", "skin.jpg"}) {
    SCOPED_TRACE(texture);
    fixture::TempFolder folder;
    folder.write("quad.obj", kQuad);
    folder.write("quad.mtl", "newmtl skin\nKd 1 1 1\nmap_Kd " + texture + "\n");
    folder.write(texture, texture == "skin.png" ? fixture::pngBytes(quadTexture())
                                                : fixture::jpegBytes(quadTexture()));

    const Mesh mesh = readModel(folder.path() / "quad.obj");
    // The four corners are four vertices; the fifth vt line is used by no face and adds none.
    ASSERT_EQ(mesh.vertexCount, 4u);
    ASSERT_TRUE(mesh.hasTexcoords());
    ASSERT_TRUE(mesh.hasNormals());
    ASSERT_EQ(mesh.submeshes.size(), 1u);
    // The fan is (0, 1, 2) and (0, 2, 3) in corners of the quad, so index 4 is the corner at (1,
    // 1) and index 5 the one with texture coordinate (0, 1).
    ASSERT_EQ(mesh.submeshes[0].indices.count(), 6u);  // the quad as a fan of two triangles
    const auto& idx = mesh.submeshes[0].indices;
    EXPECT_EQ(mesh.positions[idx[0]], (Vec3f{0, 0, 0}));
    EXPECT_EQ(mesh.positions[idx[4]], (Vec3f{1, 1, 0}));
    EXPECT_EQ(mesh.texcoords[idx[5]], (Vec2f{0, 1}));

    const auto image = extractTexture(mesh);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 40);
    // uv (0.25, 0.25) lies in the bottom-left quarter: the texture is not flipped on reading.
    const std::uint32_t red =
        fixture::pixel(*image, static_cast<int>(0.25 * 40), static_cast<int>((1 - 0.25) * 20));
    // JPEG is lossy, so the colour may be off by a few steps.
    EXPECT_NEAR(static_cast<int>(red >> 16), 255, 3);
    EXPECT_NEAR(static_cast<int>(red & 0xFF), 0, 3);
    EXPECT_EQ(fixture::pixel(*image, 30, 5) >> 16, 0x80u);
  }
}

TEST(ModelReader, CornersWithDifferentUvsBecomeSeparateVertices) {
  fixture::TempFolder folder;
  const auto file = folder.write("seam.obj",
                                 "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                                 "vt 0 0\nvt 1 0\nvt 0 1\nvt 0.5 0.5\n"
                                 "f 1/1 2/2 3/3\nf 2/4 4/2 3/3\n");
  const Mesh mesh = readModel(file);
  // The distinct pairs of position and texture coordinate are 1/1, 2/2, 3/3, 2/4 and 4/2; the
  // second 3/3 is shared.
  EXPECT_EQ(mesh.vertexCount, 5u);  // v2 appears with two different vt
  EXPECT_FALSE(mesh.hasNormals());
  EXPECT_EQ(encodeMesh(mesh, std::nullopt, Alignment{}).triangles, 2);
}

TEST(ModelReader, AnObjWithoutTextureCoordinatesIsNoMesh) {
  fixture::TempFolder folder;
  // In the second text only the middle corner lacks a texture coordinate, and that is enough for
  // the whole mesh to count as having none.
  for (const char* text : {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
                           "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2 3/1\n"}) {
    const Mesh mesh = readModel(folder.write("plain.obj", text));
    EXPECT_FALSE(mesh.hasTexcoords());
    EXPECT_THROW(encodeMesh(mesh, std::nullopt, Alignment{}), Failure);
  }
}

TEST(ModelReader, UnreadableEmptyOrMalformedFilesAreNoMesh) {
  struct Case {
    const char* name;
    const char* text;  // null: no file at all
  };
  // OBJ indices count from 1, and negative ones count back from the latest vertex. With three
  // vertices −1 to −3 are valid, −4 lies before the first, and 0 names nothing.
  const Case cases[] = {
      {"missing file", nullptr},
      {"empty file", ""},
      {"no faces", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\n"},
      {"not a model", "\x89PNG\r\n\x1a\n binary"},
      {"vertex out of range", "v 0 0 0\nv 1 0 0\nvt 0 0\nf 1/1 2/1 3/1\n"},
      {"texcoord out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/2\n"},
      {"normal out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/2\n"},
      {"relative index before the start", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf -4/1 2/1 3/1\n"},
      {"quad with a vertex out of range", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1 9/1\n"},
      {"index 0", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 0/1 2/1 3/1\n"},
  };
  fixture::TempFolder folder;
  for (const Case& c : cases) {
    // A null text leads to a path that is never written, which differs from the empty file created
    // for an empty text.
    const auto file = c.text ? folder.write("bad.obj", c.text) : folder.path() / "nothing.obj";
    EXPECT_EQ(failureOf(file), Failure::Kind::noMesh) << c.name;
  }
}

TEST(ModelReader, AMissingCornerIndexIsNamedInItsOwnWords) {
  struct Case {
    const char* text;
    const char* detail;
  };
  // The messages number faces and corners from 1, as the file does. In the second text the first
  // face is valid, so the message must name face 2.
  const Case cases[] = {
      {"v 0 0 0\nv 1 0 0\nvt 0 0\nf 1/1 2/1 3/1\n",
       "Fläche 1 verweist auf Eckpunkt 3, den es nicht gibt."},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\nf 1/1 2/1 3/2\n",
       "Fläche 2 verweist auf Texturkoordinate 2, die es nicht gibt."},
  };
  fixture::TempFolder folder;
  for (const Case& c : cases) {
    try {
      readModel(folder.write("bad.obj", c.text));
      ADD_FAILURE() << c.detail << ": no failure";
    } catch (const Failure& f) {
      // The whole sentence is compared, so a change of wording in the reader has to be made here
      // too.
      EXPECT_EQ(f.detail(), c.detail);
    }
  }
}

TEST(ModelReader, ATextureThatIsMissingOrDoesNotDecodeLeavesNoBaseColour) {
  // Encoded once before the table, because one case uses its first half: a JPEG that starts
  // correctly and then breaks off.
  const auto jpeg = fixture::jpegBytes(quadTexture());
  struct Case {
    const char* name;
    std::string mtl;
    std::vector<std::uint8_t> texture;  // written as skin.img when not empty
  };
  const std::vector<Case> cases{
      {"no material file", "", {}},
      {"material without map_Kd", "newmtl skin\nKd 1 0 0\n", {}},
      {"texture file missing", "newmtl skin\nmap_Kd skin.img\n", {}},
      {"not an image", "newmtl skin\nmap_Kd skin.img\n", {'h', 'e', 'l', 'l', 'o'}},
      {"cut-off JPEG", "newmtl skin\nmap_Kd skin.img\n",
       std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2))},
      {"broken PNG",
       "newmtl skin\nmap_Kd skin.img\n",
       {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'}},
  };
  for (const Case& c : cases) {
    fixture::TempFolder folder;
    folder.write("quad.obj", kQuad);
    // With an empty text no library is written, although the OBJ still names quad.mtl.
    if (!c.mtl.empty()) folder.write("quad.mtl", c.mtl);
    if (!c.texture.empty()) folder.write("skin.img", c.texture);
    const Mesh mesh = readModel(folder.path() / "quad.obj");
    // The geometry must survive every one of these texture problems.
    EXPECT_EQ(mesh.submeshes.size(), 1u) << c.name;
    EXPECT_EQ(extractTexture(mesh), nullptr) << c.name;
  }
}

// Material libraries and textures are files from the model's folder and nowhere else: a name
// that leads out of it, an absolute one, a link out of it and anything but a regular file are
// not read (a pipe or a device would never end).
TEST(ModelReader, OpensOnlyRegularFilesInsideTheModelFolder) {
  const auto png = fixture::pngBytes(quadTexture());
  struct Case {
    const char* name;
    std::string mtllib;  // the OBJ's material library line
    std::string mapKd;   // the texture name in quad.mtl
  };
  fixture::TempFolder root;
  // A real, decodable PNG. If one of the names leading to it were followed, a texture would appear
  // and the test would fail; an invalid file would hide that.
  const auto outside = root.write("outside.png", png);
  // From the folder of this library the texture name leads to an existing PNG, so opening the
  // library could not go unnoticed for lack of an image.
  root.write("outside.mtl", "newmtl skin\nmap_Kd model/skin.png\n");
  std::filesystem::create_directories(root.path() / "model" / "folder.png");
  std::filesystem::create_directories(root.path() / "model" / "folder.mtl");
  root.write("model/skin.png", png);
  std::filesystem::create_symlink(outside, root.path() / "model" / "link.png");
  // Reading this device gives zeros without end, so a reader that opened it and read to the end
  // would hang.
  std::filesystem::create_symlink("/dev/zero", root.path() / "model" / "zero.png");
  // Opening a pipe for reading normally waits for a writer, and none comes here. The result is
  // asserted because without the pipe the case would only test a missing file.
  ASSERT_EQ(mkfifo((root.path() / "model" / "pipe.png").c_str(), 0600), 0);
  const Case cases[] = {
      {"parent folder", "mtllib quad.mtl", "../outside.png"},
      {"absolute name", "mtllib quad.mtl", outside.string()},
      {"absolute device", "mtllib quad.mtl", "/dev/zero"},
      {"link out of the folder", "mtllib quad.mtl", "link.png"},
      {"link to a device", "mtllib quad.mtl", "zero.png"},
      {"a pipe", "mtllib quad.mtl", "pipe.png"},
      {"a folder", "mtllib quad.mtl", "folder.png"},
      {"library in the parent folder", "mtllib ../outside.mtl", ""},
      {"library that is a folder", "mtllib folder.mtl", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten for each case. The two library cases do not refer to it, as their mtllib line
    // names something else.
    root.write("model/quad.mtl", "newmtl skin\nmap_Kd " + c.mapKd + "\n");
    std::string obj = kQuad;
    // Replaces the first line, the mtllib line, up to but not including its line break.
    obj.replace(0, obj.find('\n'), c.mtllib);
    const auto file = root.write("model/quad.obj", obj);
    const Mesh mesh = readModel(file);
    ASSERT_EQ(mesh.submeshes.size(), 1u);
    EXPECT_EQ(extractTexture(mesh), nullptr);
    // There may be no material when the library was not opened. If there is one, it must say why
    // the colour is absent.
    if (const auto& material = mesh.submeshes[0].material) {
      EXPECT_FALSE(material->baseColorProblem.empty());
    }
  }
  // The same texture inside the folder is read.
  root.write("model/quad.mtl", "newmtl skin\nmap_Kd skin.png\n");
  // Without this check a reader that refused every texture would pass all the cases above.
  EXPECT_NE(extractTexture(readModel(root.write("model/quad.obj", kQuad))), nullptr);
}

// A polygon is split into corners − 2 triangles whatever its size, and the faces after it are
// read from their own line.
TEST(ModelReader, SplitsPolygonsOfAnySizeAndRefusesIndicesBeyondTheIntegerRange) {
  fixture::TempFolder folder;
  const std::string three = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  // Twenty nines are more than a 64-bit integer can hold, so neither number may wrap round or be
  // cut to an index that happens to exist.
  for (const char* face : {"f 1 2 99999999999999999999\n", "f 1 2 -99999999999999999999\n"}) {
    try {
      readModel(folder.write("huge.obj", three + face));
      ADD_FAILURE() << face << ": read";
    } catch (const Failure& f) {
      // The message repeats the digits as written in the file. The search text leaves out the sign
      // and so fits both faces.
      EXPECT_NE(f.detail().find("99999999999999999999, den es nicht gibt"), std::string::npos)
          << f.detail();
    }
  }

  std::string obj;
  const int n = 300;
  for (int i = 0; i < n; ++i) {
    // The points lie on the unit circle about 0.02 apart, so they stay distinct with the six
    // decimals that to_string writes.
    obj += "v " + std::to_string(std::cos(i * 2 * M_PI / n)) + " " +
           std::to_string(std::sin(i * 2 * M_PI / n)) + " 0\n";
  }
  obj += "f";
  for (int i = 1; i <= n; ++i) obj += " " + std::to_string(i);
  obj += "\nf 1 2 3\n";
  const Mesh mesh = readModel(folder.write("round.obj", obj));
  // The second face uses vertices 1 to 3 again and adds none.
  EXPECT_EQ(mesh.vertexCount, std::size_t(n));
  ASSERT_EQ(mesh.submeshes.size(), 1u);
  const auto& indices = mesh.submeshes[0].indices;
  // 298 triangles from the polygon and one from the second face make 897 indices.
  ASSERT_EQ(indices.count(), std::size_t(3 * (n - 2 + 1)));
  // The last triangle is the one of the second face.
  EXPECT_EQ(mesh.positions[indices[indices.count() - 1]], mesh.positions[2]);
}

// Lines and material counts are bounded; only the first submesh's texture is read.
TEST(ModelReader, BoundsLinesAndMaterialsAndReadsOnlyTheExportedTexture) {
  fixture::TempFolder folder;
  const std::string three = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\n";
  // The corners repeat valid indices, which leaves the length of the line as the only reason to
  // refuse it.
  std::string longFace = three + "f";
  while (longFace.size() < 100'000) longFace += " 1/1 2/1 3/1";
  EXPECT_EQ(failureOf(folder.write("long.obj", longFace + "\n")), Failure::Kind::noMesh);
  // The OBJ is read once before its library exists. It succeeds, so the failure after m.mtl is
  // written can only come from that library.
  EXPECT_EQ(failureOf(folder.write("longname.obj",
                                   "mtllib m.mtl\n" + three + "usemtl a\nf 1/1 2/1 3/1\n")),
            Failure::Kind::unsupported)
      << "without the material file";
  folder.write("m.mtl", "newmtl a\nmap_Kd " + std::string(100'000, 'x') + ".png\n");
  EXPECT_EQ(failureOf(folder.path() / "longname.obj"), Failure::Kind::noMesh);

  std::string many;
  // The face uses just m0, so it is the number of materials defined that is refused, not the
  // number used. A missing skin.png would be no failure by itself.
  for (int i = 0; i < 2000; ++i) many += "newmtl m" + std::to_string(i) + "\nmap_Kd skin.png\n";
  folder.write("many.mtl", many);
  EXPECT_EQ(failureOf(folder.write("many.obj",
                                   "mtllib many.mtl\n" + three + "usemtl m0\nf 1/1 2/1 3/1\n")),
            Failure::Kind::noMesh);

  folder.write("skin.png", fixture::pngBytes(quadTexture()));
  // Two bytes that are no image, so any attempt to decode them would leave its trace in the
  // problem text.
  folder.write("other.png", std::vector<std::uint8_t>{'n', 'o'});
  folder.write("two.mtl", "newmtl a\nmap_Kd skin.png\nnewmtl b\nmap_Kd other.png\n");
  const Mesh mesh =
      readModel(folder.write("two.obj", "mtllib two.mtl\n" + three +
                                            "usemtl a\nf 1/1 2/1 3/1\nusemtl b\nf 3/1 2/1 1/1\n"));
  ASSERT_EQ(mesh.submeshes.size(), 2u);
  EXPECT_NE(mesh.submeshes[0].material->baseColor, nullptr);
  EXPECT_EQ(mesh.submeshes[1].material->baseColor, nullptr);
  // A null colour alone would not tell a skipped texture from one that failed to decode; the
  // missing words in the problem text do.
  EXPECT_EQ(mesh.submeshes[1].material->baseColorProblem.find("kein Bild"), std::string::npos)
      << "the second texture was decoded";
}
