#pragma once

// The playback plan of native playback: the page list as plan entries, the wall viewport, and
// the plan of segments (a prefix played once, a cycle repeated) cut from the page videos and
// transition clips. Pure values; nothing here fails, bad input gives defaults.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace playback {

using Json = nlohmann::json;

// How a page video repeats: `intro` seconds once, then `loop` seconds over and over.
struct VideoLoopSpec {
  double intro = 0;
  double loop = 0;

  // The "#loop=<intro>,<loop>" fragment that ends a video address; none without one, with a
  // loop under 0.5 s or a negative intro.
  static std::optional<VideoLoopSpec> parse(const std::optional<std::string>& address);
  bool operator==(const VideoLoopSpec&) const = default;
};

// A transition video from a page into the page `to`; at most 3 s long.
struct SeamClip {
  std::string to;
  std::string url;
  std::string file;
  double seconds = 0;

  static std::optional<SeamClip> parse(const Json* object);
  bool operator==(const SeamClip&) const = default;
};

// One playable page.
struct PlanEntry {
  std::string id;
  std::string name;
  double seconds = 15;
  std::optional<std::string> schedule;  // the schedule object as compact JSON, keys sorted
  std::string url;
  std::string file;
  std::optional<VideoLoopSpec> loop;
  std::optional<SeamClip> clip;
  std::vector<SeamClip> clips;
  double vseconds = 0;
  std::optional<std::string> localKey;

  bool operator==(const PlanEntry&) const = default;

  // The local address of a page video rendered on this machine, by its store key; none when
  // the store does not hold it.
  using LocalAddress = std::function<std::optional<std::string>(const std::string& key)>;
  struct Parsed {
    std::vector<PlanEntry> entries;
    std::vector<std::string> waiting;  // names of pages whose video is not there yet
  };
  static Parsed parseList(const Json* pages, const LocalAddress& localAddress);
};

// The rectangle of a video-wall canvas that this display shows.
struct WallViewport {
  double x = 0, y = 0, w = 0, h = 0;
  double canvasW = 0, canvasH = 0;
  long long index = 0;
  long long count = 0;

  static std::optional<WallViewport> parse(const Json* object);
  bool operator==(const WallViewport&) const = default;
};

// One piece of a plan: [from, to) of `file`, starting at `at` on the plan's timeline.
struct PlanSeg {
  std::string file;
  double from = 0;
  double to = 0;
  long long page = 0;
  double at = 0;
  bool operator==(const PlanSeg&) const = default;
};

// The length of a list of segments: the sum of to − from.
double segmentsLength(const std::vector<PlanSeg>& segments);

// The most a page list may expand to, far above any real screen: pages, and segments of the
// plan made from them. A list beyond either is refused as unreadable.
constexpr std::size_t kMaxPlanPages = 1000;
constexpr std::size_t kMaxPlanSegments = 20000;

struct PlaybackPlan {
  std::vector<PlanSeg> prefix;
  std::vector<PlanSeg> cycle;
  bool operator==(const PlaybackPlan&) const = default;

  using HasFile = std::function<bool(const std::string& file)>;
  static std::optional<SeamClip> transitionClip(const PlanEntry& entry, const PlanEntry& next,
                                                const HasFile& hasFile);
  // The plan of the entries; empty when it would need more than kMaxPlanSegments segments.
  static PlaybackPlan make(const std::vector<PlanEntry>& entries, bool plainCuts,
                           const HasFile& hasFile);
  // True when the entries' plan stays within kMaxPlanSegments; counts without building it.
  static bool fits(const std::vector<PlanEntry>& entries, bool plainCuts, const HasFile& hasFile);

  struct Position {
    bool inPrefix = false;
    double time = 0;
    bool operator==(const Position&) const = default;
  };
  // Where plan time `t` lies: in the prefix, or how far into the cycle.
  static Position position(const PlaybackPlan& plan, double t);
};

// The longest local file name of a video: the partial files of a download append ".teil" and
// the transfer's own suffix to it, and the whole must stay within the 255 bytes of a name.
constexpr std::size_t kMaxVideoFileName = 255 - 5 - 17;

// The local file name for a video address: the last path piece, restricted to
// [A-Za-z0-9._-], with a short digest of the whole address (without its fragment) before its
// extension, so addresses that end alike get files of their own; never "." or "..", never
// hidden, at most kMaxVideoFileName bytes. A video of the local store ("quorvel-video://")
// keeps the plain name the store holds it under.
std::string videoFileName(std::string_view address);
// The name a video address was saved under before names carried a digest: the last path piece,
// made safe, at most 255 bytes. Files still held under it are taken over, not fetched again.
std::string plainVideoFileName(std::string_view address);

}  // namespace playback
