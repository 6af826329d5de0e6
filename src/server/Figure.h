#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/Json.h"

namespace server {

// One input photo of a 3D-model job.
struct PhotogrammetryCoreInput {
  std::int64_t seq = 0;
  std::string url;  // possibly relative to the server base
  std::vector<double> transform;
  std::optional<bool> sharp;
  static PhotogrammetryCoreInput fromJson(const Json& j);
  bool operator==(const PhotogrammetryCoreInput&) const = default;
};

// A claimed 3D-model job.
struct FigureJob {
  std::string masterId;
  std::vector<PhotogrammetryCoreInput> inputs;
  static FigureJob fromJson(const Json& j);
};

// A product's figure: reference points of its shape and the ground height.
struct Figure {
  struct Point {
    float x = 0, y = 0, z = 0;
    bool operator==(const Point&) const = default;
  };
  std::vector<Point> points;
  float ground = 0;
};

// A computed model as it is uploaded (the photogrammetry core's `Built`).
struct BuiltModel {
  std::string mesh;     // the "Q3D2" mesh bytes
  std::string texture;  // JPEG bytes
  std::int64_t triangles = 0;
  double alignMm = 0;
};

// Strict standard Base64 (padding optional); none for any other character, line breaks
// included.
std::optional<std::string> decodeBase64(std::string_view text);

// Reads `{"figure": {"positions": Base64, "ground": number}}`. Throws DecodeError for a reply
// of another form and APIError(0, "bad_figure") for positions that are not Base64 or hold a
// value that is not finite or beyond a million units.
Figure figureFromReply(const Json& reply);

}  // namespace server
