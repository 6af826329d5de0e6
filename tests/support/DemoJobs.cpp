/*
 * Plays the part of a job source for the fake server: it makes demo jobs in turn, hands them out
 * on request and takes in the results. The server asks through next() and reports requests through
 * event(); a job stays in `open_` from hand-out until its result arrives, and goes out again when
 * it fails or takes too long. Finished videos are served back as files and remembered in
 * `uploads_`, from which later patch and transition jobs are built. 3D jobs take another path: a
 * timer places them straight into the server's account.
 */
#include "support/DemoJobs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 4;

struct Named {
  const char* word;
  DemoJobs::Kind kind;
};
// Read in both directions, by kindNamed() and nameOf(), so a new kind needs one row here and a
// case in make().
constexpr Named kNames[] = {
    {"seite", DemoJobs::Kind::page},    {"hevc", DemoJobs::Kind::hevc},
    {"extra", DemoJobs::Kind::extra},   {"ausschnitt", DemoJobs::Kind::clip},
    {"flicken", DemoJobs::Kind::patch}, {"uebergang", DemoJobs::Kind::transition},
    {"3d", DemoJobs::Kind::model},
};

// A looping page of three coloured blocks moving across a light background; `tint` picks the
// colours, so pages of different jobs differ.
Json layoutFor(std::uint32_t tint) {
  static const char* colours[] = {"#e4002b", "#0057b8", "#00a651", "#ff8200", "#7a2ca0"};
  Json blocks = Json::array();
  for (int i = 0; i < 3; ++i) {
    // The numbers keep each block inside a 1920 x 1080 page: the third starts at x 1200, moves by
    // 400 and is 300 wide, ending at 1900; the second moves left from 640 to 240.
    blocks.push_back({{"id", "b" + std::to_string(i)},
                      {"x", 80 + i * 560},
                      {"y", 120 + i * 260},
                      {"w", 300},
                      {"h", 200},
                      {"color", colours[(tint + std::uint32_t(i)) % 5]},
                      {"dx", (i % 2 ? -1 : 1) * 400},
                      {"dy", 0}});
  }
  return {{"background", "#f4f1ea"}, {"blocks", blocks}};
}

// No intro and a loop as long as the film, so the whole page repeats.
Json filmPage(const std::string& id, Json layout) {
  return {{"id", id},
          {"duration_ms", kSeconds * 1000},
          {"intro_ms", 0},
          {"loop_ms", kSeconds * 1000},
          {"layout", std::move(layout)}};
}

Json pageJob(const std::string& key, Json layout) {
  return {{"key", key},     {"seconds", kSeconds},
          {"width", 1920},  {"height", 1080},
          {"fps", 30},      {"pages", Json::array({filmPage("demo-" + key, std::move(layout))})},
          {"upload", true}, {"loop", true}};
}

// A query item's raw value; empty when missing.
std::string queryItem(const std::string& query, const std::string& name) {
  std::size_t at = 0;
  // An item without a following '&' ends at the end of the query, and `at` then moves past it and
  // stops the loop. Comparing with "name=" keeps "of" from matching a longer name such as
  // "offset".
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(at, end - at);
    if (item.rfind(name + "=", 0) == 0) return item.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

}  // namespace

std::optional<DemoJobs::Kind> DemoJobs::kindNamed(std::string_view word) {
  for (const auto& n : kNames) {
    if (word == n.word) return n.kind;
  }
  return std::nullopt;
}

const char* DemoJobs::nameOf(Kind kind) {
  for (const auto& n : kNames) {
    if (n.kind == kind) return n.word;
  }
  return "?";
}

DemoJobs::DemoJobs(FakeServer& server, Options options)
    : server_(server), options_(std::move(options)) {
  // Both callbacks hold `this`, so they may only be called while this object lives.
  server_.feedJobs({[this] { return next(); },
                    [this](const std::string& method, const std::string& key,
                           const std::string& rest, const std::string& query,
                           const std::string& body) { event(method, key, rest, query, body); }});
  for (Kind kind : options_.kinds) {
    // A kind listed twice must not start a second timer, hence the check for a running one.
    // Without a model to offer the kind is passed over.
    if (kind != Kind::model || !options_.model || modelTimer_.running()) continue;
    offerModel();
    const auto interval = std::max<async::Duration>(options_.every, std::chrono::seconds(10));
    modelTimer_.start(interval, std::chrono::seconds(1), [this] { offerModel(); });
  }
}

std::string DemoJobs::newKey() {
  char key[32];
  // The serial appears twice, its upper 16 bits in the first group and the number itself in the
  // second: 0x00012345 gives "de00000000000001-00012345". That is 25 characters and fits the
  // buffer.
  std::snprintf(key, sizeof key, "de0000000000%04x-%08x", unsigned(serial_ >> 16) & 0xffff,
                unsigned(serial_));
  ++serial_;
  return key;
}

std::optional<Json> DemoJobs::next() {
  const auto now = Clock::now();
  // A job that failed or whose time ran out goes out again first, under its own key.
  for (auto& [key, open] : open_) {
    // This check comes before the pause below, so a repeated job does not wait for
    // `options_.every`. Restarting `since` gives it the full time again.
    if (open.failed || now - open.since >= options_.time) {
      std::printf("Auftrag %s erneut vergeben (%s)\n", key.c_str(),
                  open.failed ? "gescheitert" : "Frist abgelaufen");
      std::fflush(stdout);
      open.failed = false;
      open.since = now;
      ++handedOut_;
      return open.reply;
    }
  }
  if (options_.kinds.empty()) return std::nullopt;
  if (handedOut_ > 0 && now - last_ < options_.every) return std::nullopt;
  // The next kind in turn that can be made now (a patch needs an upload of a page, a
  // transition two uploads).
  for (std::size_t tried = 0; tried < options_.kinds.size(); ++tried) {
    const Kind kind = options_.kinds[turn_ % options_.kinds.size()];
    ++turn_;
    if (kind == Kind::model) continue;
    auto job = make(kind);
    if (!job) continue;
    Json reply = {{"job", *job}, {"parallel", false}};
    const std::string key = (*job)["key"];
    // The whole reply is kept, both to repeat it unchanged and to let delivered() see what was
    // asked for.
    open_[key] = {reply, now, false};
    last_ = now;
    ++handedOut_;
    std::printf("Auftrag %s vergeben: %s\n", key.c_str(), nameOf(kind));
    std::fflush(stdout);
    return reply;
  }
  return std::nullopt;
}

std::optional<Json> DemoJobs::make(Kind kind) {
  const std::string key = newKey();
  switch (kind) {
    case Kind::page:
      // newKey() has already raised `serial_`, so the colours shift from job to job.
      return pageJob(key, layoutFor(serial_));
    case Kind::hevc: {
      Json job = pageJob(key, layoutFor(serial_));
      job["codec"] = "hevc10";
      return job;
    }
    case Kind::extra: {
      Json job = pageJob(key, layoutFor(serial_));
      // The smaller sizes have keys of their own that are not entered in `open_`; only the main
      // key finishes the job.
      job["extra"] = Json::array({{{"key", newKey()}, {"width", 1280}, {"height", 720}},
                                  {{"key", newKey()}, {"width", 640}, {"height", 360}}});
      return job;
    }
    case Kind::clip: {
      Json job = pageJob(key, layoutFor(serial_));
      job["loop"] = false;
      job["clip"] = {{"from", 1}, {"to", 3}};
      return job;
    }
    case Kind::patch: {
      // The latest upload of a whole page with its loop: one block of its layout recoloured.
      for (auto it = uploads_.rbegin(); it != uploads_.rend(); ++it) {
        // Clips and transitions were stored without a layout, and an upload without a `loop` value
        // cannot serve as a base.
        if (it->layout.is_null() || it->loop.empty()) continue;
        Json layout = it->layout;
        // Switches between two colours so that the block always differs from the base, even when
        // the base is itself a patch.
        layout["blocks"][0]["color"] =
            layout["blocks"][0]["color"] == "#1f9e4a" ? "#e4002b" : "#1f9e4a";
        Json job = pageJob(key, layout);
        if (it->hevc) job["codec"] = "hevc10";
        job["base"] = {{"url", "/demo/videos/" + it->key + ".mp4"},
                       {"layout", it->layout},
                       {"loop", it->loop},
                       {"gen", 1}};
        return job;
      }
      return std::nullopt;
    }
    case Kind::transition: {
      // The two latest uploads of whole pages: one second from A into B.
      std::vector<const Upload*> pages;
      // Searched from the newest back, so pages[0] is the later upload and becomes "b", and
      // pages[1] becomes "a".
      for (auto it = uploads_.rbegin(); it != uploads_.rend() && pages.size() < 2; ++it) {
        if (!it->layout.is_null()) pages.push_back(&*it);
      }
      if (pages.size() < 2) return std::nullopt;
      constexpr int kFrames = 30;
      Json states = Json::array();
      // Runs from 1/30 in the first frame to exactly 1 in the last; 30 frames at 30 fps fill the
      // one second of the job.
      for (int i = 0; i < kFrames; ++i) states.push_back({{"bOp", double(i + 1) / kFrames}});
      Json seam = {{"a",
                    {{"url", "/demo/videos/" + pages[1]->key + ".mp4"},
                     {"ranges", Json::array({{{"from", 0}, {"n", kFrames}}})}}},
                   {"b", {{"url", "/demo/videos/" + pages[0]->key + ".mp4"}}},
                   {"frames", kFrames},
                   {"states", states}};
      return Json{{"key", key}, {"seconds", 1},           {"width", 1920}, {"height", 1080},
                  {"fps", 30},  {"pages", Json::array()}, {"seam", seam}};
    }
    case Kind::model:
      break;
  }
  return std::nullopt;
}

void DemoJobs::offerModel() {
  // Offers nothing while a figure job is still waiting, so the timer cannot pile them up. These
  // jobs are not in `open_`, so next() does not repeat them.
  if (!options_.model || !server_.account().figureJobs.empty()) return;
  const std::string id = "demo-3d-" + std::to_string(serial_++);
  server_.account().figures[id] = (*options_.model)["figure"];
  server_.account().figureJobs.push_back(
      {{"masterId", id}, {"inputs", (*options_.model)["inputs"]}});
  ++handedOut_;
  std::printf("Auftrag %s vergeben: 3d\n", id.c_str());
  std::fflush(stdout);
}

void DemoJobs::event(const std::string& method, const std::string& key, const std::string& rest,
                     const std::string& query, const std::string& body) {
  auto open = open_.find(key);
  if (method == "POST" && rest == "fail") {
    // Only marks the job; it stays open and the next call of next() hands it out again.
    if (open != open_.end()) open->second.failed = true;
    return;
  }
  if (method == "POST" && rest == "local") {
    if (open != open_.end()) {
      // Counts as delivered without any file, so nothing from it can become a base later.
      open_.erase(open);
      ++delivered_;
    }
    return;
  }
  if (method != "PUT") return;
  if (rest.empty()) return delivered(key, body, query);
  if (rest.rfind("part/", 0) != 0) return;
  const int index = std::atoi(rest.c_str() + 5);
  const int of = std::atoi(queryItem(query, "of").c_str());
  // A missing `of` reads as 0 and is refused here; indexes run from 0 to of - 1.
  if (open == open_.end() || of < 1 || index < 0 || index >= of) return;
  auto& pieces = parts_[key];
  // Stored by index, so a piece sent twice replaces the first one and does not count twice towards
  // `of`.
  pieces[index] = body;
  std::size_t size = 0;
  for (const auto& [i, bytes] : pieces) size += bytes.size();
  // Drops all pieces collected so far but leaves the job open, so it goes out again once its time
  // is up.
  if (size > kMaxUpload) {
    parts_.erase(key);
    return;
  }
  if (int(pieces.size()) < of) return;
  std::string whole;
  for (auto& [i, bytes] : pieces) whole += bytes;
  parts_.erase(key);
  // The query of the request that completed the set is passed on, so `loop` is read from that one.
  delivered(key, std::move(whole), query);
}

void DemoJobs::delivered(const std::string& key, std::string bytes, const std::string& query) {
  auto open = open_.find(key);
  if (open == open_.end()) return;
  // Copied before the entry that holds it is erased. With the entry gone, a second upload under
  // the same key is ignored.
  const Json job = open->second.reply["job"];
  open_.erase(open);
  ++delivered_;
  // Too large a result still closes the job, but is neither served nor used as a base.
  if (bytes.size() > kMaxUpload) return;
  Upload upload;
  upload.key = key;
  if (!job.contains("seam") && !job.contains("clip")) upload.layout = job["pages"][0]["layout"];
  upload.loop = queryItem(query, "loop");
  upload.hevc = job.value("codec", "") == "hevc10";
  server_.addFile("/demo/videos/" + key + ".mp4", std::move(bytes), "video/mp4");
  uploads_.push_back(std::move(upload));
  // The oldest upload goes together with its file, which bounds the number of videos kept.
  while (uploads_.size() > kKeptUploads) {
    server_.removeFile("/demo/videos/" + uploads_.front().key + ".mp4");
    uploads_.pop_front();
  }
}

}  // namespace testsupport
