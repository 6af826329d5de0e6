/*
 * Turns the server's next-job reply into a `PrerenderJob`, with three grades of strictness. A
 * required member that is missing or of another type throws and ends the reading. A number of the
 * right type but out of range reads 0 and leaves its reason in `invalid`, so the job keeps a key
 * it can be reported under. A malformed optional part takes its default or is dropped. `fromReply`
 * drives all of this, and its order counts: the extra outputs are bounded by the job's own width
 * and height, which must be read first.
 */
#include "server/PrerenderJob.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/http/Url.h"

namespace server {

namespace {
constexpr double kMaxSeconds = 24 * 60 * 60;
constexpr std::int64_t kMinSize = 2;
constexpr std::int64_t kMaxSize = 16384;
constexpr std::int64_t kMaxFps = 240;

// A Boolean member: true and false, and the numbers 1 and 0; anything else gives `fallback`.
bool flag(const Json& object, const char* key, bool fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (it->is_boolean()) return it->get<bool>();
  // Compared as a double, so 1.0 counts as true too, while 2, 0.5 or the text "true" ends at the
  // fallback.
  if (it->is_number()) {
    double d = it->get<double>();
    if (d == 1) return true;
    if (d == 0) return false;
  }
  return fallback;
}

// A required number of the job; throws DecodeError when it is missing or no number.
const Json& requireNumber(const Json& job, const char* key) {
  auto it = job.find(key);
  if (it == job.end() || !it->is_number()) {
    throw DecodeError(std::string("\"") + key + "\" fehlt oder ist keine Zahl");
  }
  return *it;
}

// Why a job cannot be rendered: a value of the right type out of range.
std::string outOfRange(const char* key, const std::string& range) {
  return std::string("Ungültiger Auftrag: „") + key + "“ liegt außerhalb des erlaubten Bereichs (" +
         range + ").";
}

// A size or rate, its fraction dropped; 0 with `invalid` set when it lies outside [min, max].
int readSize(const Json& job, const char* key, std::int64_t min, std::int64_t max,
             std::string& invalid) {
  auto n = json::truncatedInt(requireNumber(job, key), min, max, false);
  // The callers' upper limits end at 16384, so the narrowing to int keeps the value.
  if (n) return static_cast<int>(*n);
  // Only the first reason is kept: with a width of 20000 and an fps of 0 it names "width" alone,
  // and one already set for "seconds" stays.
  if (invalid.empty()) {
    invalid = outOfRange(key, std::to_string(min) + " bis " + std::to_string(max));
  }
  return 0;
}

// Any JSON number as a whole number: the fraction dropped, beyond 64 bits the nearest end.
std::int64_t saturatedInt(const Json& value) {
  // Unsigned values come first because `is_number_integer` is true for them as well, and reading
  // 2^63 as signed would turn it negative; here it becomes 2^63 - 1.
  if (value.is_number_unsigned()) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(
        value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  double d = std::trunc(value.get<double>());
  // Converting a double outside the 64-bit range is undefined, so both ends are cut off first.
  // 2^63 is one too many, hence >=; -2^63 is exactly the lowest value and may pass, hence <.
  if (d >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (d < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// A clip counts as a whole or not at all: both ends must be numbers, in order and within 0 to
// 86400 seconds. 5 to 5 is dropped as empty, -1 to 10 as too early. The job's own length is not
// compared.
std::optional<std::pair<double, double>> readClip(const Json& job) {
  auto it = job.find("clip");
  if (it == job.end() || !it->is_object()) return std::nullopt;
  auto from = json::number(it->value("from", Json()), false);
  auto to = json::number(it->value("to", Json()), false);
  if (!from || !to || !(*from < *to)) return std::nullopt;
  if (!(*from >= 0 && *to <= kMaxSeconds)) return std::nullopt;
  return std::pair{*from, *to};
}

// The old video is only an offer, so a missing or malformed address, layout or loop text gives no
// base instead of failing the job. The layout is taken with any type, and `gen` alone may be
// absent, reading 0.
std::optional<PreviousVideo> readBase(const Json& job, const std::string& serverBase) {
  auto it = job.find("base");
  if (it == job.end() || !it->is_object()) return std::nullopt;
  const Json& b = *it;
  auto url = b.find("url");
  if (url == b.end() || !url->is_string()) return std::nullopt;
  auto absolute = platform::http::resolve(serverBase, url->get<std::string>());
  if (!absolute || !platform::http::originOf(*absolute)) return std::nullopt;
  auto layout = b.find("layout");
  if (layout == b.end()) return std::nullopt;
  auto loop = b.find("loop");
  if (loop == b.end() || !loop->is_string() || loop->get<std::string>().empty()) {
    return std::nullopt;
  }
  std::int64_t gen = 0;
  // A generation is never refused for its size: 3.9 reads 3, and 1e30 stays at the upper 64-bit
  // end.
  if (auto g = b.find("gen"); g != b.end() && g->is_number()) gen = saturatedInt(*g);
  return PreviousVideo{*absolute, *layout, loop->get<std::string>(), gen};
}

std::vector<ExtraOut> readExtra(const Json& job, int width, int height,
                                std::vector<std::string>& refusedKeys) {
  std::vector<ExtraOut> out;
  auto it = job.find("extra");
  if (it == job.end() || !it->is_array()) return out;
  // This pass runs before any key is looked at: one element that is no object empties the whole
  // list and reports no refused key. Faults inside an object cost only that entry.
  for (const auto& e : *it) {
    if (!e.is_object()) return {};
  }
  for (const auto& e : *it) {
    // Keys become file names: an entry whose key is not a store key is left out too.
    auto key = e.find("key");
    if (key == e.end() || !key->is_string()) continue;
    if (!isJobKey(key->get<std::string>())) {
      refusedKeys.push_back(key->get<std::string>());
      continue;
    }
    // The job's size is the upper bound, so an extra output may equal it but not exceed it. A job
    // whose width or height was out of range has 0 there and gets no extra outputs.
    auto w = json::truncatedInt(e.value("width", Json()), 1, width, false);
    auto h = json::truncatedInt(e.value("height", Json()), 1, height, false);
    // Odd sides are left out, since H.264 in its usual 4:2:0 form halves the colour planes in both
    // directions. For a 1920 by 1080 job, 1280 by 720 stays and 1281 by 720 goes.
    if (!w || !h || *w % 2 || *h % 2) continue;
    out.push_back({key->get<std::string>(), static_cast<int>(*w), static_cast<int>(*h)});
  }
  return out;
}

}  // namespace

bool isJobKey(std::string_view key) {
  // The length test must come first so that `key[16]` exists: 16 digits, the dash and 8 digits
  // make 25. Upper-case hex digits fail as well.
  if (key.size() != 25 || key[16] != '-') return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i == 16) continue;
    char c = key[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

PrerenderJob PrerenderJob::fromReply(const Json& reply, const std::string& serverBase) {
  json::object(reply, "Antwort");
  auto jobIt = reply.find("job");
  if (jobIt == reply.end() || !jobIt->is_object()) throw DecodeError("\"job\" fehlt");
  const Json& job = *jobIt;

  PrerenderJob out;
  out.key = json::requireString(job, "key");
  // Tested before the numbers are read, so a job with a bad key and a bad size ends as a key
  // error.
  if (!isJobKey(out.key)) throw JobKeyError(out.key);
  out.seconds = requireNumber(job, "seconds").get<double>();
  // A transition job's length comes from its plan; its "seconds" means nothing.
  if (!(out.seconds > 0 && out.seconds <= kMaxSeconds) && job.contains("seam")) {
    // `invalid` stays empty here, so the job still counts as one that can be rendered. "seconds"
    // must be present as a number even so, because `requireNumber` has already run.
    out.seconds = 0;
  } else if (!(out.seconds > 0 && out.seconds <= kMaxSeconds)) {
    out.invalid = outOfRange("seconds", "über 0 bis 86400");
    out.seconds = 0;
  }
  // Reading goes on after a value out of range, so a later member that is missing or no number
  // still throws.
  out.width = readSize(job, "width", kMinSize, kMaxSize, out.invalid);
  out.height = readSize(job, "height", kMinSize, kMaxSize, out.invalid);
  out.fps = readSize(job, "fps", 1, kMaxFps, out.invalid);
  auto pages = job.find("pages");
  if (pages == job.end() || !pages->is_array()) throw DecodeError("\"pages\" ist keine Liste");
  out.pages.assign(pages->begin(), pages->end());

  out.clip = readClip(job);
  out.base = readBase(job, serverBase);
  out.extra = readExtra(job, out.width, out.height, out.refusedExtraKeys);
  out.upload = flag(job, "upload", true);
  out.loop = flag(job, "loop", false);
  if (auto codec = job.find("codec"); codec != job.end() && codec->is_string()) out.codec = *codec;
  // The presence of "seam" decides, whatever its value, and the copy holds the complete job, not
  // just that member.
  if (job.contains("seam")) out.seam = job;
  out.background = flag(job, "background", false);
  // "parallel" stands beside "job" in the reply, not inside it.
  out.serverParallel = flag(reply, "parallel", false);
  return out;
}

}  // namespace server
