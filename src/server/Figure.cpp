/*
 * Turns the JSON replies of the 3D-model jobs into structs. The fromJson readers check the form of
 * a job and its inputs member by member and throw DecodeError at the first mismatch.
 * figureFromReply checks the form in the same way, then decodes the Base64 positions into floats
 * and groups them into points.
 */
#include "server/Figure.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "server/APIError.h"

namespace server {

namespace {
constexpr std::int64_t kMaxSeq = 1'000'000;
constexpr double kMaxCoordinate = 1e6;
}  // namespace

PhotogrammetryCoreInput PhotogrammetryCoreInput::fromJson(const Json& j) {
  json::object(j, "input");
  PhotogrammetryCoreInput in;
  in.seq = json::requireInt(j, "seq", 0, kMaxSeq);
  in.url = json::requireString(j, "url");
  auto transform = j.find("transform");
  if (transform == j.end() || !transform->is_array()) {
    throw DecodeError("\"transform\" ist keine Liste");
  }
  // The element type is checked here, not the number of elements; an empty list passes.
  for (const auto& v : *transform) {
    if (!v.is_number()) throw DecodeError("\"transform\" enthält etwas anderes als Zahlen");
    in.transform.push_back(v.get<double>());
  }
  in.sharp = json::optionalBool(j, "sharp");
  return in;
}

FigureJob FigureJob::fromJson(const Json& reply) {
  json::object(reply, "Antwort");
  auto job = reply.find("job");
  if (job == reply.end()) throw DecodeError("\"job\" fehlt");
  json::object(*job, "job");
  FigureJob out;
  out.masterId = json::requireString(*job, "masterId");
  auto inputs = job->find("inputs");
  if (inputs == job->end() || !inputs->is_array()) throw DecodeError("\"inputs\" ist keine Liste");
  // One input that fails to decode throws out of the loop and rejects the whole job.
  for (const auto& in : *inputs) out.inputs.push_back(PhotogrammetryCoreInput::fromJson(in));
  return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::size_t end = text.size();
  // Padding is stripped by position: "QQ==" shrinks from 4 to 3 and then to 2 characters, while
  // "QQ=" starts at 3 and loses its one sign in the second test. An "=" left anywhere else fails
  // as an unknown character.
  if (end % 4 == 0 && end >= 1 && text[end - 1] == '=') --end;
  if (end % 4 == 3 && end >= 1 && text[end - 1] == '=') --end;
  std::string_view data = text.substr(0, end);
  // A single leftover character carries 6 bits, too few for a byte.
  if (data.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(data.size() / 4 * 3 + 2);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : data) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    // Bits already written out stay in the buffer and drift off its top, which is harmless because
    // the mask below keeps 8 bits. "QUI" gives "A" after 12 bits with 4 left over, then "B" after
    // 10 with 2 left over, which are dropped.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

Figure figureFromReply(const Json& reply) {
  json::object(reply, "Antwort");
  auto figure = reply.find("figure");
  if (figure == reply.end()) throw DecodeError("\"figure\" fehlt");
  json::object(*figure, "figure");
  std::string positions = json::requireString(*figure, "positions");
  Figure out;
  // The range is checked on the double, before it is narrowed to float.
  out.ground =
      static_cast<float>(json::requireDouble(*figure, "ground", -kMaxCoordinate, kMaxCoordinate));

  auto bytes = decodeBase64(positions);
  if (!bytes) throw APIError(0, "bad_figure");
  std::size_t floats = bytes->size() / 4;
  std::vector<float> values(floats);
  for (std::size_t i = 0; i < floats; ++i) {
    std::uint32_t bitsLE;
    // The copy avoids reading a float through a pointer that may not be aligned for it. The bytes
    // are little-endian, hence the swap on big-endian machines.
    std::memcpy(&bitsLE, bytes->data() + 4 * i, 4);
    if constexpr (std::endian::native == std::endian::big) bitsLE = __builtin_bswap32(bitsLE);
    float f = std::bit_cast<float>(bitsLE);
    // The finite test is needed beside the limit because NaN compares false with everything and
    // would pass the second condition.
    if (!std::isfinite(f) || std::fabs(f) > kMaxCoordinate) throw APIError(0, "bad_figure");
    values[i] = f;
  }
  // Only full triples become points: 7 floats give points at k = 0 and k = 3, and the seventh is
  // checked above but not used.
  for (std::size_t k = 0; k + 2 < floats; k += 3) {
    out.points.push_back({values[k], values[k + 1], values[k + 2]});
  }
  return out;
}

}  // namespace server
