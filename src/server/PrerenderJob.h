#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/Json.h"

namespace server {

// True when `key` has the form of the local video store's keys, "^[0-9a-f]{16}-[0-9a-f]{8}$".
// Job keys become file names, so every other key is refused.
bool isJobKey(std::string_view key);

// A job whose key is no store key (it could name a path): `fromReply` refuses the whole job
// with it; `key` holds the key as sent.
class JobKeyError : public DecodeError {
 public:
  explicit JobKeyError(std::string key)
      : DecodeError("Auftragsschlüssel ist ungültig"), key(std::move(key)) {}
  std::string key;
};

// An additional H.264 output of the same render at a smaller size.
struct ExtraOut {
  std::string key;
  int width = 0;
  int height = 0;
  bool operator==(const ExtraOut&) const = default;
};

// An old page video offered for patching (the page-video renderer's `Previous`).
struct PreviousVideo {
  std::string url;   // absolute http(s) address
  Json layout;       // the page layout the old video was rendered from, unparsed
  std::string loop;  // its loop text, never empty
  std::int64_t gen = 0;
  bool operator==(const PreviousVideo&) const = default;
};

// One page-video job. `APIClient` offers it as `APIClient::PrerenderJob`.
struct PrerenderJob {
  std::string key;
  double seconds = 0;
  int width = 0;
  int height = 0;
  int fps = 0;
  std::vector<Json> pages;
  bool upload = true;
  bool loop = false;
  std::string codec;
  std::optional<std::pair<double, double>> clip;
  std::optional<PreviousVideo> base;
  std::vector<ExtraOut> extra;
  std::vector<std::string> refusedExtraKeys;  // keys of "extra" entries left out as no store keys
  std::optional<Json> seam;                   // the whole job object when it has a "seam" member
  bool background = false;
  bool serverParallel = false;
  // Empty for a job this worker can render. Otherwise the German reason it cannot: "seconds",
  // "width", "height" or "fps" lies outside what a render can be (seconds over 0 to 24 h, not
  // checked for a transition job, whose "seconds" then reads 0 when out of range;
  // sizes 2 to 16384, fps 1 to 240); that value reads 0, and the job is only to be reported
  // as failed with this reason.
  std::string invalid;

  // Reads the next-job reply `{"job": {...}, "parallel": ...}`; `serverBase` resolves a
  // relative "base" address. Throws DecodeError when a required member is missing or of
  // another type, JobKeyError when the job key is not a store key.
  static PrerenderJob fromReply(const Json& reply, const std::string& serverBase);
};

}  // namespace server
