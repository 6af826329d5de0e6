// Reading a transition plan from the job object: all or nothing.

#include <cmath>
#include <cstdint>
#include <limits>

#include "pagevideo/render/WriterSettings.h"
#include "pagevideo/service/SeamRenderer.h"
#include "platform/http/Url.h"
#include "server/Json.h"

namespace pagevideo {
namespace {

using Json = nlohmann::json;

// A JSON number (true and false as 1 and 0) as a finite double; none for anything else.
std::optional<double> finiteNumber(const Json& value) {
  auto d = server::json::number(value, true);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

// A JSON number's integer value, cut towards zero; values beyond 64 bits stick to the nearest
// end, so that arithmetic with them is caught by the overflow checks.
std::optional<std::int64_t> wholeOf(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  auto d = finiteNumber(value);
  if (!d) return std::nullopt;
  const double t = std::trunc(*d);
  if (t >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (t < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> wholeMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return wholeOf(*it);
}

const Json* objectMember(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

// The absolute http(s) address of the page video described by `object`, or none.
std::optional<std::string> videoAddress(const Json* object, const std::string& base) {
  if (!object) return std::nullopt;
  auto url = object->find("url");
  if (url == object->end() || !url->is_string()) return std::nullopt;
  auto absolute = platform::http::resolve(base, url->get<std::string>());
  // Only web addresses: a file or other scheme would read whatever it names.
  if (!absolute || !platform::http::originOf(*absolute)) return std::nullopt;
  return absolute;
}

void takeNumber(const Json& object, const char* key, double& field) {
  auto it = object.find(key);
  if (it == object.end()) return;
  if (auto d = finiteNumber(*it)) field = *d;
}

}  // namespace

std::optional<SeamRenderer::Range> SeamRenderer::Range::parse(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto from = wholeMember(element, "from");
  auto n = wholeMember(element, "n");
  if (!from || !n || *n < 1) return std::nullopt;
  // The download of A is sized by the frames read of it: none may lie beyond any page video.
  // ("n" is held by the sum rule.)
  if (*from > kMaxSourceFrames || *from < -kMaxSourceFrames) return std::nullopt;
  Range range;
  range.from = *from;
  range.n = *n;
  range.rep = wholeMember(element, "rep").value_or(1);
  if (range.rep < 2) range.rep = 1;
  return range;
}

std::optional<SeamRenderer::State> SeamRenderer::State::parse(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  State s;
  takeNumber(value, "aOp", s.aOp);
  takeNumber(value, "aX", s.aX);
  takeNumber(value, "aY", s.aY);
  takeNumber(value, "aScale", s.aScale);
  takeNumber(value, "aWhite", s.aWhite);
  takeNumber(value, "bOp", s.bOp);
  takeNumber(value, "bX", s.bX);
  takeNumber(value, "bY", s.bY);
  takeNumber(value, "bScale", s.bScale);
  takeNumber(value, "bWhite", s.bWhite);
  if (const Json* clip = objectMember(value, "clip")) {
    takeNumber(*clip, "l", s.clipL);
    takeNumber(*clip, "r", s.clipR);
    takeNumber(*clip, "t", s.clipT);
    takeNumber(*clip, "b", s.clipB);
  }
  if (auto circle = value.find("circle"); circle != value.end()) {
    s.circle = finiteNumber(*circle);
  }
  return s;
}

std::optional<SeamRenderer::Spec> SeamRenderer::Spec::parse(const Json& job,
                                                            const std::string& base) {
  if (!job.is_object()) return std::nullopt;
  Spec spec;
  auto key = job.find("key");
  if (key == job.end() || !key->is_string()) return std::nullopt;
  spec.key = key->get<std::string>();

  const Json* seam = objectMember(job, "seam");
  if (!seam) return std::nullopt;
  const Json* a = objectMember(*seam, "a");
  auto urlA = videoAddress(a, base);
  auto urlB = videoAddress(objectMember(*seam, "b"), base);
  if (!urlA || !urlB) return std::nullopt;
  spec.a = *urlA;
  spec.b = *urlB;

  auto frames = wholeMember(*seam, "frames");
  if (!frames || *frames < 1 || *frames > kMaxFrames) return std::nullopt;
  spec.frames = *frames;

  auto width = wholeMember(job, "width");
  auto height = wholeMember(job, "height");
  auto fps = wholeMember(job, "fps");
  if (!width || !height || !fps) return std::nullopt;
  // Refused here rather than by the encoder later: a rate of 0 would divide by zero.
  if (!formatAcceptable(*width, *height, *fps)) return std::nullopt;
  spec.width = *width;
  spec.height = *height;
  spec.fps = *fps;

  if (auto ranges = a->find("ranges"); ranges != a->end() && ranges->is_array()) {
    bool allObjects = true;
    for (const auto& element : *ranges) allObjects = allObjects && element.is_object();
    if (allObjects) {
      for (const auto& element : *ranges) {
        if (auto range = Range::parse(element)) spec.ranges.push_back(*range);
      }
    }
  }
  if (auto states = seam->find("states"); states != seam->end() && states->is_array()) {
    for (const auto& element : *states) spec.states.push_back(State::parse(element));
  }

  if (spec.ranges.empty()) return std::nullopt;
  std::int64_t sum = 0;
  for (const auto& range : spec.ranges) {
    std::int64_t covered = 0;
    if (__builtin_mul_overflow(range.n, range.rep, &covered) ||
        __builtin_add_overflow(sum, covered, &sum)) {
      return std::nullopt;
    }
  }
  if (sum != spec.frames || std::int64_t(spec.states.size()) != spec.frames) return std::nullopt;
  return spec;
}

}  // namespace pagevideo
