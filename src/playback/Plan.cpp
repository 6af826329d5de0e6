/*
 * Reads the server's page list into entries and lays the entries out as a plan: a prefix played
 * once, then a cycle that repeats. Reading is lenient, so an unusable field counts as missing and
 * a page without a video address is only listed as waiting. File names are worked out from the
 * address alone, so the same address gives the same name each time. One generator walks the
 * segments both for building a plan and for counting them, which keeps `make` and `fits` in
 * agreement. `position` then turns a running time into a place in the plan.
 */
#include "playback/Plan.h"

#include <cmath>
#include <cstdlib>
#include <regex>

#include "platform/Digest.h"
#include "server/Json.h"

namespace playback {

namespace {

// Hex digits of the address digest in a downloaded video's file name.
constexpr std::size_t kAddressDigits = 12;
constexpr std::string_view kLocalVideoPrefix = "quorvel-video://";

// Null or a non-object is allowed as input and gives null, so lookups can be chained without
// checks between them. The result points into `object` and is valid only as long as that lives
// unchanged.
const Json* member(const Json* object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const Json* object, const char* key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<double> numberMember(const Json* object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  return server::json::number(*value, true);
}

std::optional<long long> integerMember(const Json* object, const char* key) {
  auto value = numberMember(object, key);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  // Tested before the cast, because converting a double outside the range of `long long` is
  // undefined; 9e18 lies just below that limit. The cast drops the fraction, so 2.9 becomes 2.
  if (*value > 9e18 || *value < -9e18) return std::nullopt;
  return static_cast<long long>(*value);
}

const Json* objectMember(const Json* object, const char* key) {
  const Json* value = member(object, key);
  return value && value->is_object() ? value : nullptr;
}

}  // namespace

namespace {

// The last path piece of an address (before its query and fragment), every character outside
// [A-Za-z0-9._-] replaced by "_"; empty when there is none.
std::string safeLastPiece(std::string_view whole) {
  // The callers have already cut off the fragment. Without a "?" the search gives npos, and
  // `substr` then takes the whole text.
  std::string_view rest = whole.substr(0, whole.find('?'));
  std::string last;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    // Empty pieces are passed over, so "a/b/" still gives "b". An address without a path ends in
    // its host name, which is then the result.
    if (slash > start) last = std::string(rest.substr(start, slash - start));
    start = slash + 1;
  }
  // Works byte by byte: a character of two bytes in UTF-8 becomes "__". The result is plain ASCII,
  // so later cuts cannot split a character.
  for (char& c : last) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) c = '_';
  }
  return last;
}

// The extension of a name (from its last dot, at most 16 bytes), or none.
std::string extensionOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
}

}  // namespace

// The name without a digest: addresses ending in "a/x.mp4" and "b/x.mp4" both give "x.mp4", so it
// does not identify one address.
std::string plainVideoFileName(std::string_view address) {
  std::string last = safeLastPiece(address.substr(0, address.find('#')));
  if (last.empty()) return "video.mp4";
  if (last[0] == '.') last[0] = '_';
  constexpr std::size_t kMax = 255;
  if (last.size() > kMax) {
    std::size_t dot = last.rfind('.');
    std::string extension =
        dot != std::string::npos && last.size() - dot <= 16 ? last.substr(dot) : "";
    // Shortens the middle and keeps the extension: a name of 300 bytes ending in ".mp4" keeps its
    // first 251 bytes plus those four.
    last = last.substr(0, kMax - extension.size()) + extension;
  }
  return last;
}

std::string videoFileName(std::string_view address) {
  const std::string_view whole = address.substr(0, address.find('#'));
  std::string last = safeLastPiece(whole);
  // A video of the local store keeps its own name, under which the store holds it.
  if (address.starts_with(kLocalVideoPrefix) && !last.empty() && last[0] != '.' &&
      last.size() <= kMaxVideoFileName) {
    // A store name that begins with a dot or is too long is not returned here and gets a digest
    // like other addresses.
    return last;
  }
  if (last.empty()) last = "video.mp4";
  // A name the folder could mistake for itself, its parent or a hidden file is not a file
  // name of a video: its leading dot becomes "_".
  if (last[0] == '.') last[0] = '_';
  // Two addresses that end alike are told apart by a short digest of the whole address (its
  // fragment, the loop range, names no other file).
  const std::string extension = extensionOf(last);
  std::string stem = last.substr(0, last.size() - extension.size());
  // The digest covers the query too, although the readable part leaves it out: "x.mp4?v=1" and
  // "x.mp4?v=2" become two files.
  const std::string tag = "-" + platform::sha256Hex(whole).substr(0, kAddressDigits);
  // Only the stem is shortened, so the digest and the extension survive in full. They take at most
  // 13 and 16 bytes.
  stem = stem.substr(0, kMaxVideoFileName - tag.size() - extension.size());
  return stem + tag + extension;
}

std::optional<VideoLoopSpec> VideoLoopSpec::parse(const std::optional<std::string>& address) {
  if (!address) return std::nullopt;
  // Anchored at the end: a loop range followed by anything else is not recognised, and the video
  // counts as having none.
  static const std::regex pattern(R"(#loop=(\d+(?:\.\d+)?),(\d+(?:\.\d+)?)$)");
  std::smatch match;
  if (!std::regex_search(*address, match, pattern)) return std::nullopt;
  VideoLoopSpec spec{std::strtod(match[1].str().c_str(), nullptr),
                     std::strtod(match[2].str().c_str(), nullptr)};
  if (!(spec.loop >= 0.5) || !(spec.intro >= 0)) return std::nullopt;
  return spec;
}

std::optional<SeamClip> SeamClip::parse(const Json* object) {
  if (!object || !object->is_object() || object->empty()) return std::nullopt;
  auto url = stringMember(object, "url");
  auto to = stringMember(object, "to");
  auto seconds = numberMember(object, "seconds");
  if (!url || url->empty() || !to || to->empty()) return std::nullopt;
  // A clip lasts more than 0 and at most 3 seconds. One that fails any check is dropped alone; its
  // page stays in the list.
  if (!seconds || !(*seconds > 0 && *seconds <= 3)) return std::nullopt;
  return SeamClip{*to, *url, videoFileName(*url), *seconds};
}

PlanEntry::Parsed PlanEntry::parseList(const Json* pages, const LocalAddress& localAddress) {
  Parsed parsed;
  if (!pages || !pages->is_array()) return parsed;
  for (const Json& element : *pages) {
    if (!element.is_object()) continue;
    const Json* page = &element;
    const Json* prerender = objectMember(page, "prerender");
    const Json* local = objectMember(page, "prerender_local");
    PlanEntry entry;
    if (auto key = stringMember(local, "key"); key && localAddress) {
      // A local video wins over the server's, but only if the store gives an address for its key;
      // otherwise the page falls back to the server's video below.
      if (auto address = localAddress(*key)) {
        entry.url = *address;
        entry.localKey = *key;
      }
    }
    if (!entry.localKey) {
      entry.url = stringMember(prerender, "url").value_or("");
      local = nullptr;
    }
    entry.name = stringMember(page, "name").value_or("");
    if (entry.url.empty()) {
      std::string waitingName = entry.name;
      if (waitingName.empty()) waitingName = stringMember(page, "id").value_or("?");
      parsed.waiting.push_back(waitingName);
      continue;
    }
    auto duration = numberMember(page, "duration_sec");
    // A missing, zero or negative duration becomes 15 s, and a shorter one than 3 s is raised to
    // 3: 0 gives 15, 2 gives 3.
    entry.seconds = duration && *duration > 0 ? *duration : 15;
    if (entry.seconds < 3) entry.seconds = 3;
    if (const Json* schedule = objectMember(page, "schedule")) {
      // nlohmann's object keeps its keys sorted; dump() writes compact UTF-8.
      try {
        // With sorted keys, equal schedules give equal text whatever order the server sent them
        // in.
        entry.schedule = schedule->dump();
      } catch (const Json::exception&) {
      }
    }
    // 0 stands for an unknown video length; the plan then takes the page's own duration instead.
    entry.vseconds = numberMember(entry.localKey ? local : prerender, "seconds").value_or(0);
    entry.id = stringMember(page, "id").value_or("");
    entry.file = videoFileName(entry.url);
    entry.loop = VideoLoopSpec::parse(entry.url);
    // Clips are read from the server's part even when the page video itself is local.
    entry.clip = SeamClip::parse(objectMember(prerender, "clip"));
    if (const Json* clips = member(prerender, "clips"); clips && clips->is_array()) {
      for (const Json& c : *clips) {
        if (auto clip = SeamClip::parse(&c)) entry.clips.push_back(*clip);
      }
    }
    parsed.entries.push_back(std::move(entry));
  }
  return parsed;
}

std::optional<WallViewport> WallViewport::parse(const Json* object) {
  if (!object || !object->is_object() || object->empty()) return std::nullopt;
  auto count = integerMember(object, "count");
  // A single display is no wall, so its view stays uncropped.
  if (!count || *count <= 1) return std::nullopt;
  WallViewport v;
  v.x = numberMember(object, "x").value_or(0);
  v.y = numberMember(object, "y").value_or(0);
  v.w = numberMember(object, "w").value_or(0);
  v.h = numberMember(object, "h").value_or(0);
  v.canvasW = numberMember(object, "canvas_w").value_or(0);
  v.canvasH = numberMember(object, "canvas_h").value_or(0);
  v.index = integerMember(object, "index").value_or(0);
  v.count = *count;
  // The sizes are divisors or extents of the crop, so none may be zero; written as a negation, the
  // test also refuses NaN.
  if (!(v.w > 0 && v.h > 0 && v.canvasW > 0 && v.canvasH > 0)) return std::nullopt;
  return v;
}

double segmentsLength(const std::vector<PlanSeg>& segments) {
  double sum = 0;
  for (const PlanSeg& s : segments) sum += s.to - s.from;
  return sum;
}

// Finds the clip that leads from `entry` to `next`. The list is searched first and its first match
// counts; the single `clip` is used only when the list has none for that page.
std::optional<SeamClip> PlaybackPlan::transitionClip(const PlanEntry& entry, const PlanEntry& next,
                                                     const HasFile& hasFile) {
  std::optional<SeamClip> candidate;
  for (const SeamClip& c : entry.clips) {
    if (c.to == next.id) {
      candidate = c;
      break;
    }
  }
  if (!candidate && entry.clip && entry.clip->to == next.id) candidate = entry.clip;
  if (!candidate) return std::nullopt;
  // The clip's time is taken out of the next page's, so it must be shorter than that page: a 3 s
  // clip into a 3 s page is refused. A clip whose file is not there yet means a plain cut.
  if (!(candidate->seconds < next.seconds) || !hasFile || !hasFile(candidate->file)) {
    return std::nullopt;
  }
  return candidate;
}

namespace {

// Hands each segment of the entries' plan to `emit(segment, inPrefix)` in order, until `emit`
// returns false; then false.
template <typename Emit>
bool forEachSegment(const std::vector<PlanEntry>& entries, bool plainCuts,
                    const PlaybackPlan::HasFile& hasFile, Emit&& emit) {
  if (entries.empty()) return true;
  if (entries.size() == 1) {
    const PlanEntry& e = entries.front();
    if (!e.loop)
      return emit(PlanSeg{e.file, 0, e.vseconds > 0 ? e.vseconds : e.seconds, 0, 0}, false);
    // With an intro of 2 s and a loop of 12, the prefix plays 0 to 2 and the cycle 2 to 14. An
    // intro under 40 ms gets no prefix.
    if (e.loop->intro >= 0.04 && !emit(PlanSeg{e.file, 0, e.loop->intro, 0, 0}, true)) return false;
    return emit(PlanSeg{e.file, e.loop->intro, e.loop->intro + e.loop->loop, 0, e.loop->intro},
                false);
  }
  const std::size_t n = entries.size();
  double t = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const PlanEntry& cur = entries[i];
    // The pages form a ring: the last comes before the first, so the cycle's end joins its start.
    // With two pages, `prev` and `next` are the same one.
    const PlanEntry& prev = entries[(i + n - 1) % n];
    const PlanEntry& next = entries[(i + 1) % n];
    double lead = 0;
    if (!plainCuts) {
      // The clip into this page counts as its first seconds, so the page's own video starts that
      // far in instead of at 0.
      if (auto clip = PlaybackPlan::transitionClip(prev, cur, hasFile)) lead = clip->seconds;
    }
    const double end = cur.seconds - 0.02;
    if (lead < end) {
      double b = lead;
      // Repeats the video until the page's time is filled; `b` is the time within the page, `s`
      // and `e` are places in the file. A 6 s video on a 15 s page gives 0 to 6, 0 to 6 and 0 to
      // 3.
      for (int pass = 0;; ++pass) {
        double s = 0, e = 0;
        if (cur.loop) {
          const double intro = cur.loop->intro, loop = cur.loop->loop;
          e = intro + loop;
          // The intro plays once and only the loop repeats: with an intro of 2 s and a loop of 10,
          // the first piece is 0 to 12 and the next starts at 2.
          s = b < intro ? b : intro + std::fmod(b - intro, loop);
        } else {
          const double length = cur.vseconds > 0 ? cur.vseconds : cur.seconds;
          s = length > 0 ? std::fmod(b, length) : 0;
          e = length;
        }
        const double d = std::min(cur.seconds - b, e - s);
        if (d <= 0.02) {
          // A remainder of 20 ms or less is stepped over rather than emitted. Without the step, a
          // place rounded to just before the file's end would bring the loop to a stop there.
          b += 0.02;
        } else {
          if (!emit(PlanSeg{cur.file, s, s + d, static_cast<long long>(i), t + (b - lead)},
                    false)) {
            return false;
          }
          b += d;
        }
        // The limit bounds the work for a page whose video is tiny compared with its duration.
        if (b >= end || pass + 1 >= 500) break;
      }
    }
    // Leaves out the lead, which was added with the clip. Two pages of 10 s with clips of 0.8 s
    // give 9.2 + 0.8 + 9.2 + 0.8, still 20 s in all.
    t += cur.seconds - lead;
    if (!plainCuts) {
      if (auto clip = PlaybackPlan::transitionClip(cur, next, hasFile)) {
        // The clip carries the index of the page being left, though its time belongs to the page
        // it leads to.
        if (!emit(PlanSeg{clip->file, 0, clip->seconds, static_cast<long long>(i), t}, false)) {
          return false;
        }
        t += clip->seconds;
      }
    }
  }
  return true;
}

}  // namespace

PlaybackPlan PlaybackPlan::make(const std::vector<PlanEntry>& entries, bool plainCuts,
                                const HasFile& hasFile) {
  PlaybackPlan plan;
  const bool whole =
      forEachSegment(entries, plainCuts, hasFile, [&](PlanSeg&& segment, bool inPrefix) {
        if (plan.prefix.size() + plan.cycle.size() >= kMaxPlanSegments) return false;
        (inPrefix ? plan.prefix : plan.cycle).push_back(std::move(segment));
        return true;
      });
  // A plan over the limit is dropped whole, not cut short, since a cut cycle would leave pages
  // out. The stage refuses the empty plan as an empty timeline.
  return whole ? plan : PlaybackPlan{};
}

bool PlaybackPlan::fits(const std::vector<PlanEntry>& entries, bool plainCuts,
                        const HasFile& hasFile) {
  std::size_t count = 0;
  // Counts without storing anything; exactly `kMaxPlanSegments` segments still fit, as in `make`.
  return forEachSegment(entries, plainCuts, hasFile,
                        [&](PlanSeg&&, bool) { return ++count <= kMaxPlanSegments; });
}

PlaybackPlan::Position PlaybackPlan::position(const PlaybackPlan& plan, double t) {
  const double prefix = segmentsLength(plan.prefix);
  if (t < prefix) return {true, t < 0 ? 0 : t};
  const double cycle = segmentsLength(plan.cycle);
  // An empty cycle would make `fmod` divide by zero and return NaN.
  if (!(cycle > 0)) return {false, 0};
  // With a prefix of 2 s and a cycle of 10, the time 25 lies 23 s behind the prefix and so 3 s
  // into the cycle.
  double time = std::fmod(t - prefix, cycle);
  if (time < 0) time += cycle;
  return {false, time};
}

}  // namespace playback
