/*
 * Polls a server for one screen's list of page videos, fetches the files it lacks and plays the
 * pages whose schedule is active on a native stage; when it cannot, it hands over to the web
 * player. A list reply passes through handleResponse, apply, fetchMissing if files are absent,
 * commit, applyEntries, tick and play. state_ holds the last committed list with its revision and
 * is also stored on disk, while entries_ is what plays now and is empty after goLive. Tasks and
 * timers outlive single calls, so they check stopped_ or the alive_ token before acting. On a
 * wall, nudge keeps the stage on the shared time.
 */
#include "playback/NativeScreen.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "core/Log.h"
#include "platform/AppPaths.h"
#include "platform/http/Url.h"
#include "platform/stage/Stage.h"
#include "playback/LocalVideos.h"
#include "playback/NativeStage.h"
#include "playback/Schedule.h"
#include "playback/StageError.h"
#include "server/APIClient.h"
#include "server/Json.h"

namespace playback {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// How much longer than a jump a wall display's first start aims ahead: it also checks its
// files.
constexpr double kStartLead = 0.5;

// The largest poll reply taken in, far above a list of kMaxPlanPages pages.
constexpr std::uint64_t kMaxPollReply = std::uint64_t{8} << 20;
// A download may take as long as its bytes need at this slow rate (bytes per second), but at
// least the floor; a body that trickles in more slowly ends and is tried again later.
constexpr std::uint64_t kSlowestDownloadRate = 32 * 1024;
// At 32 KiB per second this floor covers bodies up to 18.75 MiB; a larger one gets more time, so
// 100 MiB may take 3200 seconds.
constexpr auto kDownloadFloor = std::chrono::seconds(600);
// An address whose video failed to play three times in a row waits this long before it is
// fetched again, doubling each time up to the longest wait.
constexpr auto kFailedFirstWait = std::chrono::minutes(1);
// With doubling from one minute the waits run 1, 2, 4, 8, 16, 32 and then 60 minutes, as the
// seventh would be 64.
constexpr auto kFailedLongestWait = std::chrono::hours(1);

// File systems commonly limit one name to 255 bytes. A longer suffix or file name limit therefore
// fails at build time instead of when a download opens its partial file.
static_assert(kMaxVideoFileName + std::string_view(".teil").size() +
                      platform::http::kSavePartSuffixBytes <=
                  255,
              "a video's partial files must have room for their suffixes");

std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// Removes a regular file; never a folder, never through a link to elsewhere.
void removeFile(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec)) || fs::is_symlink(path, ec)) {
    fs::remove(path, ec);
  }
}

// A missing or unreadable file yields an empty text, which goes through fromStored like any other
// content.
ScreenState readState(const fs::path& file, const std::string& code) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ScreenState::fromStored(text, code);
}

// Collects the single clip first and then the list, an order signature() depends on. The pointers
// lead into the entry, so they hold only while that entry lives and is not moved.
std::vector<const SeamClip*> clipsOf(const PlanEntry& e) {
  std::vector<const SeamClip*> out;
  if (e.clip) out.push_back(&*e.clip);
  for (const SeamClip& c : e.clips) out.push_back(&c);
  return out;
}

}  // namespace

// An id of 1 to 64 letters, digits, underscores or hyphens is its own folder name. Anything else,
// such as an empty id or one with a slash or a dot, becomes "id-" and 16 hex digits, so it cannot
// lead out of the parent folder.
std::string NativeScreen::folderName(const std::string& deviceID) {
  static const std::regex safe(
      "^([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}|"
      "[A-Za-z0-9_-]{1,64})$");
  if (std::regex_match(deviceID, safe)) return deviceID;
  // FNV-1a: stable across runs and machines, so the folder is found again.
  std::uint64_t hash = 1469598103934665603ull;
  // Bytes are read as unsigned; a signed char above 127 would be sign-extended and flip the upper
  // bits of the hash, giving another folder name on platforms where char is signed.
  for (unsigned char c : deviceID) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[32];
  std::snprintf(text, sizeof text, "id-%016" PRIx64, hash);
  return text;
}

// The folder paths are built from the member config_, since the parameter has been moved from by
// then. alive_ is the token for callbacks: they hold it weakly, and once this object is gone the
// lock fails and they do nothing.
NativeScreen::NativeScreen(Config config, NativeStage& stage, LocalVideos& local, core::Log& log)
    : stage_(stage),
      local_(local),
      log_(log),
      config_(std::move(config)),
      dir_(config_.appFolder / "Wiedergabe" / folderName(config_.deviceID)),
      videos_(dir_ / "videos"),
      stateFile_(dir_ / "screen.json"),
      session_(server::APIClient::userAgent()),
      clock_(config_.base, session_),
      alive_(std::make_shared<NativeScreen*>(this)) {
  std::error_code ignored;
  fs::create_directories(videos_, ignored);
  state_ = readState(stateFile_, config_.code);
  std::weak_ptr<NativeScreen*> weak = alive_;
  stage_.setOnError([weak](const std::string& message) {
    if (auto self = weak.lock()) (*self)->fail(message);
  });
}

NativeScreen::~NativeScreen() = default;

void NativeScreen::info(const std::string& text) const { log_.info(config_.label + ": " + text); }
void NativeScreen::warn(const std::string& text) const { log_.warn(config_.label + ": " + text); }

// Plays the stored list at once if its files are all there, without waiting for the server.
// adoptPlainNames must come before the file check, because it may rename files into the names that
// check looks for. A second call while running does nothing.
void NativeScreen::start() {
  if (!stopped_) return;
  stopped_ = false;
  clock_.start();
  auto cached = parse(state_.pages);
  adoptPlainNames(cached.entries);
  if (!cached.entries.empty() && allFilesPresent(cached.entries)) {
    applyEntries(cached.entries);
  } else {
    // The cached list cannot play: its revision would only bring "unchanged". Forgotten in
    // memory, so the first reply carries the whole list again.
    state_.rev.clear();
  }
  poll();
  std::weak_ptr<NativeScreen*> weak = alive_;
  pollTimer_.start(std::chrono::seconds(10), std::chrono::seconds(1), [weak] {
    if (auto self = weak.lock()) (*self)->poll();
  });
  tickTimer_.start(std::chrono::seconds(15), std::chrono::seconds(2), [weak] {
    auto self = weak.lock();
    if (!self) return;
    (*self)->checkStage();
    (*self)->tick();
  });
}

// stopped_ is set first, because polls, downloads and play requests still under way test it when
// they resume and then leave the stage and the state alone. start() can be called again
// afterwards.
void NativeScreen::stop() {
  stopped_ = true;
  pollTimer_.stop();
  tickTimer_.stop();
  nudgeTimer_.stop();
  retry_.cancel();
  clock_.stopTimer();
  stage_.halt();
}

// Without a revision the server sends the whole list. If a poll is already under way, poll()
// returns at once and the next timed poll goes out without the revision.
void NativeScreen::reloadList() {
  if (stopped_) return;
  state_.rev.clear();
  poll();
}

// Page keys are resolved against the local videos present at this moment, so the same stored pages
// can parse differently later. Callers therefore parse state_.pages again instead of keeping an
// old result.
PlanEntry::Parsed NativeScreen::parse(const Json& pages) const {
  return PlanEntry::parseList(&pages,
                              [this](const std::string& key) { return localVideoURL(key); });
}

bool NativeScreen::allFilesPresent(const std::vector<PlanEntry>& entries) const {
  return std::all_of(entries.begin(), entries.end(),
                     [this](const PlanEntry& e) { return localFile(e.file).has_value(); });
}

// Renames videos stored under their plain name to the file name the list now uses, which saves
// fetching them again. It must see all entries at once to tell whether a plain name is
// unambiguous.
void NativeScreen::adoptPlainNames(const std::vector<PlanEntry>& entries) {
  std::vector<std::pair<std::string, std::string>> files;  // address, file
  for (const PlanEntry& e : entries) {
    if (!e.localKey) files.emplace_back(e.url, e.file);
    for (const SeamClip* c : clipsOf(e)) files.emplace_back(c->url, c->file);
  }
  std::map<std::string, std::set<std::string>> addresses;  // plain name -> its addresses
  for (const auto& [url, file] : files) {
    // The part after '#' is cut off because download() does not request it either: two addresses
    // that differ only there mean the same file.
    addresses[plainVideoFileName(url)].insert(url.substr(0, url.find('#')));
  }
  std::error_code ec;
  for (const auto& [url, file] : files) {
    const std::string plain = plainVideoFileName(url);
    // If two addresses share a plain name, nothing tells which of them the stored file came from,
    // so neither takes it over and both are downloaded.
    if (plain == file || addresses[plain].size() != 1) continue;
    if (plain.find('/') != std::string::npos || plain == "." || plain == "..") continue;
    // An existing file under the new name wins; renaming over it would replace it.
    if (fs::exists(videos_ / file, ec) || !fs::is_regular_file(videos_ / plain, ec)) continue;
    fs::rename(videos_ / plain, videos_ / file, ec);
  }
}

// Picks the picture height to ask for. With a render limit it is the smaller of that and the
// display side, so 2160 with a limit of 1440 gives 1440. Otherwise the side is matched to a tier.
int NativeScreen::targetHeight(int shortSide, std::optional<int> renderMax) {
  int h = std::max(shortSide, 720);
  if (renderMax) return std::min(h, *renderMax);
  for (int tier : {2160, 1440, 1080}) {
    // The 5 percent tolerance lets a display slightly below a tier still get it: 1050 * 1.05 =
    // 1102.5 reaches 1080. A side of 1000 gives 1050, reaches no tier and stays at 1000.
    if (h * 1.05 >= tier) return tier;
  }
  return std::min(h, 1080);
}

// Empty unless native playback is showing, so pollURL leaves the field out in the other states.
// The last part adds the stage's two drop counts. With 60 Hz, a short side of 1080, no hardware
// HEVC and no drops it reads "avf_vt_hw_60_60_1080_h264_0".
std::optional<std::string> NativeScreen::playbackStatus() const {
  if (shown_ != Shown::play) return std::nullopt;
  const long long dropped = stage_.droppedDone() + stage_.droppedFrames();
  const int refresh = refreshRate ? refreshRate() : 60;
  return "avf_vt_hw_60_" + std::to_string(refresh > 0 ? refresh : 60) + "_" +
         std::to_string(config_.screenShort) + "_" +
         (platform::stage::hardwareHevcDecoding() ? "hevc10" : "h264") + "_" +
         std::to_string(dropped);
}

// Finds the file to play for a name from the list. A known local key is looked up first in the
// local videos' folder; if its file is absent, the name is still tried among the downloads. An
// empty result means the video has to be fetched.
std::optional<fs::path> NativeScreen::localFile(const std::string& name) const {
  if (name.empty()) return std::nullopt;
  std::error_code ec;
  if (name.size() > 4 && name.ends_with(".mp4")) {
    const std::string key = name.substr(0, name.size() - 4);
    if (LocalVideos::isKey(key) && local_.known().count(key)) {
      fs::path file = local_.directory() / name;
      if (fs::exists(file, ec)) return file;
    }
  }
  // Names come from videoFileName: one plain piece, never "." or "..".
  if (name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  fs::path file = videos_ / name;
  if (fs::is_regular_file(file, ec)) return file;
  return std::nullopt;
}

std::optional<std::string> NativeScreen::localVideoURL(const std::string& key) const {
  if (!local_.known().count(key)) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(local_.directory() / (key + ".mp4"), ec)) return std::nullopt;
  return LocalVideos::schemeAddress(key, local_.videoLoop(key));
}

// The revision is the one in state_, which changes to a new list's only in commit(). While that
// list still waits or downloads, polls keep naming the old one and so can receive the new list
// again.
std::string NativeScreen::pollURL() const {
  using platform::http::percentEncode;
  std::string url =
      trimSlashes(config_.base) + "/api/screen/" + percentEncode(config_.code) +
      "?pv=1&pvw=1&pvh=" + std::to_string(targetHeight(config_.screenShort, local_.renderMax()));
  if (platform::stage::hardwareHevcDecoding()) url += "&pvc=hevc10";
  if (local_.renderMax()) url += "&pvl=" + local_.helperID();
  if (auto status = playbackStatus()) url += "&pvs=" + percentEncode(*status);
  if (!state_.rev.empty()) url += "&rev=" + percentEncode(state_.rev);
  return url;
}

// One poll runs at a time; a timer firing during a slow one is dropped. polling_ is cleared in
// pollTask before the reply is handled.
void NativeScreen::poll() {
  if (stopped_ || polling_) return;
  polling_ = true;
  pollTask_ = async::spawn(pollTask(pollURL()));
}

async::Task<void> NativeScreen::pollTask(std::string url) {
  platform::http::Request request;
  request.url = std::move(url);
  request.headers = {{"X-Device-Key", config_.key}, {"Accept", "application/json"}};
  request.idleTimeout = std::chrono::seconds(60);
  request.maxBody = kMaxPollReply;
  // The device key stays on the server's origin, and so do the redirects that carry it.
  request.redirectAllowed = [origin =
                                 platform::http::originOf(config_.base)](const std::string& to) {
    // If the base address has no readable origin, every redirect is refused.
    return origin && platform::http::originOf(to) == origin;
  };
  platform::http::Response reply;
  try {
    reply = co_await session_.send(std::move(request));
  } catch (const platform::http::TransportError& e) {
    polling_ = false;
    if (stopped_) co_return;
    lastError_ = e.what();
    // A lost connection does not interrupt videos that are playing. The web player takes over only
    // when there is nothing to play, and the revision is kept.
    if (entries_.empty() && shown_ != Shown::live) goLive(false);
    co_return;
  }
  polling_ = false;
  auto body = server::json::parse(reply.body);
  // JSON that is not an object counts as no body, so handleResponse records an error even for
  // status 200.
  if (body && !body->is_object()) body.reset();
  handleResponse(reply.status, body);
}

// An "unchanged" reply just clears the last error. Statuses other than 200, 401 and 404, and a 200
// without a usable body, are noted in lastError_ while playback goes on; 401 and 404 end it and
// forget the revision.
void NativeScreen::handleResponse(int status, const std::optional<Json>& body) {
  if (stopped_) return;
  if (status == 200 && body) {
    lastError_.clear();
    const ScreenReply reply = ScreenReply::parse(*body);
    if (!reply.refusal.empty()) {
      refuse(reply.refusal);
    } else if (reply.status == "ok") {
      apply(reply.state);
    } else if (reply.status != "unchanged") {
      goLive(true);
    }
    return;
  }
  lastError_ = "Server " + std::to_string(status);
  if (status == 401 || status == 404) goLive(true);
}

// Clearing entries_, sig_ and tickKey_ makes the next accepted list start afresh even if it equals
// the one just dropped. This cleanup runs on every call, but onLive fires only on the change to
// live.
void NativeScreen::goLive(bool forgetRevision) {
  nudgeTimer_.stop();
  stage_.halt();
  entries_.clear();
  sig_.clear();
  tickKey_.reset();
  // After a refusal the list is fetched whole again, so a healthy server's next answer is
  // not "unchanged" for a revision nobody plays.
  if (forgetRevision) {
    state_.rev.clear();
    writeState();
  }
  if (shown_ == Shown::live) return;
  shown_ = Shown::live;
  if (onLive) onLive();
}

void NativeScreen::refuse(const std::string& reason) {
  lastError_ = "Seitenliste nicht lesbar: " + reason;
  // The same list may be refused at every poll, so the warning is logged only when the reason
  // differs from the last one. apply() clears lastRefusal_ once a list fits again.
  if (lastError_ != lastRefusal_) {
    lastRefusal_ = lastError_;
    warn(lastError_ + " – nicht übernommen");
  }
  if (entries_.empty() && shown_ != Shown::live) goLive(false);
}

void NativeScreen::cancelDownloads() {
  downloadTask_.reset();
  // A cancelled fetchMissing rethrows before it reaches its own reset of these two fields, so they
  // are reset here; otherwise apply() would think a download is still running.
  loading_ = false;
  loadingList_.reset();
  std::error_code ec;
  for (fs::directory_iterator it(videos_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().find(".teil") != std::string::npos) {
      removeFile(it->path());
    }
  }
}

// An address that leaves the list loses its failure count, so if it returns later it starts again
// at the shortest wait. This also keeps failed_ from growing with every past list.
void NativeScreen::forgetFailuresBut(const std::vector<PlanEntry>& entries) {
  std::set<std::string> named;
  for (const PlanEntry& e : entries) {
    named.insert(e.url);
    for (const SeamClip* c : clipsOf(e)) named.insert(c->url);
  }
  std::erase_if(failed_, [&](const auto& f) { return !named.count(f.first); });
}

bool NativeScreen::heldBack(const std::string& address) const {
  auto it = failed_.find(address);
  return it != failed_.end() && async::clock().now() < it->second.retryAt;
}

// Decides what becomes of a list: refuse it, wait for local videos, download, or commit. Until
// commit() nothing here changes state_, so the current list and its revision stay in force through
// every early return.
void NativeScreen::apply(const ScreenState& list) {
  auto parsed = parse(list.pages);
  // The largest plan the list can make: every page active, every transition clip present.
  if (!PlaybackPlan::fits(parsed.entries, false, [](const std::string&) { return true; })) {
    return refuse("mehr als " + std::to_string(kMaxPlanSegments) + " Abschnitte");
  }
  lastRefusal_.clear();
  if (!parsed.waiting.empty()) {
    // With nothing playing, the last committed list is better than no video, provided all its
    // files are there; otherwise the web player shows. If something is playing, it simply goes on.
    if (shown_ != Shown::play || entries_.empty()) {
      auto cached = parse(state_.pages);
      if (!cached.entries.empty() && allFilesPresent(cached.entries)) {
        applyEntries(cached.entries);
      } else {
        goLive(false);
      }
      return;
    }
    std::string names;
    for (const auto& n : parsed.waiting) names += (names.empty() ? "" : ", ") + n;
    if (names != lastWait_) {
      lastWait_ = names;
      info("warte auf Seitenvideos (" + names + ") – bisheriges Video läuft weiter");
    }
    return;
  }
  lastWait_.clear();
  if (loading_) {
    // Polls during a long download bring the same list again. Going on past this point would
    // cancel and restart the download each time.
    if (list == loadingList_) return;  // the same list: its downloads go on
    // A newer list supersedes the downloads of the older one.
    cancelDownloads();
    info("neue Seitenliste – laufende Downloads abgebrochen");
  }
  forgetFailuresBut(parsed.entries);
  Missing missing;
  std::set<std::string> clipFiles, listed;
  std::vector<std::string> held;
  for (const PlanEntry& e : parsed.entries) {
    // listed lets each file name through once, so a video used on several pages is fetched or held
    // back a single time.
    if (localFile(e.file) || !listed.insert(e.file).second) continue;
    if (heldBack(e.url)) {
      held.push_back(e.file);
    } else {
      missing.emplace_back(e.file, e.url);
    }
  }
  for (const PlanEntry& e : parsed.entries) {
    for (const SeamClip* c : clipsOf(e)) {
      clipFiles.insert(c->file);
      // A transition clip held back after failing is left out, as a missing one is.
      if (!localFile(c->file) && !heldBack(c->url) && listed.insert(c->file).second) {
        missing.emplace_back(c->file, c->url);
      }
    }
  }
  // One held page video stops the whole list, even if others could be fetched, since a page cannot
  // be left out as a clip can. Later polls come back here until its wait is over.
  if (!held.empty()) {
    // A video that would not play waits for its next try; what plays goes on meanwhile.
    std::string names;
    for (const auto& n : held) names += (names.empty() ? "" : ", ") + n;
    lastError_ = "Video unbrauchbar, neuer Versuch später: " + names;
    if (entries_.empty()) goLive(false);
    return;
  }
  if (!missing.empty()) {
    if (entries_.empty()) goLive(false);
    loading_ = true;
    loadingList_ = list;
    downloadTask_ =
        async::spawn(fetchMissing(std::move(missing), std::move(clipFiles), list, parsed.entries));
    return;
  }
  commit(list, parsed.entries);
}

// Fetches the files one after another and commits the list when the page videos are there. If one
// fails the round ends; as the list was not committed, a later poll can bring it again, and files
// already fetched are found and skipped.
async::Task<void> NativeScreen::fetchMissing(Missing missing, std::set<std::string> clipFiles,
                                             ScreenState list, std::vector<PlanEntry> entries) {
  std::string failure;
  const std::size_t n = missing.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [file, address] = missing[i];
    info("lade " + file + " (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")");
    try {
      co_await download(address, file);
    } catch (const async::Cancelled&) {
      // Cancellation must pass through. Handled as an ordinary failure it would set lastError_ and
      // reset loading_, which by then may belong to a newer download.
      throw;
    } catch (const std::exception& e) {
      if (clipFiles.count(file)) continue;  // transition clips are optional
      failure = file + ": " + e.what();
      break;
    }
  }
  loading_ = false;
  loadingList_.reset();
  if (!failure.empty()) {
    lastError_ = "Laden: " + failure;
    warn(lastError_);
    co_return;
  }
  if (!stopped_) commit(list, entries);
}

// Loads into a ".teil" file and renames it when complete, so a broken download never appears under
// the name localFile() looks for. Relative addresses are resolved against the server's base, and
// failures are thrown for fetchMissing to judge.
async::Task<void> NativeScreen::download(std::string address, std::string file) {
  address = address.substr(0, address.find('#'));
  auto url = platform::http::resolve(trimSlashes(config_.base) + "/", address);
  if (!url || !(url->starts_with("http://") || url->starts_with("https://"))) {
    throw StageError("keine Adresse");
  }
  if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos) {
    throw StageError("keine Adresse");
  }
  const fs::path target = videos_ / file;
  const fs::path partial = videos_ / (file + ".teil");
  platform::http::Request request;
  request.url = *url;
  request.idleTimeout = std::chrono::seconds(15);
  request.slowestRate = kSlowestDownloadRate;
  request.overallFloor = kDownloadFloor;
  request.saveTo = partial;
  // Far above any page video; a body beyond it is refused rather than filling the disk.
  request.maxSaved = std::uint64_t{8} << 30;
  auto reply = co_await session_.send(std::move(request));
  if (reply.status != 200) {
    removeFile(partial);
    throw StageError("HTTP " + std::to_string(reply.status));
  }
  std::error_code ec;
  fs::rename(partial, target, ec);
  if (ec) {
    removeFile(partial);
    throw StageError(ec.message());
  }
}

// The order matters: signature() reads the viewport and anchor from state_, and prune() keeps the
// files named in state_.pages, so state_ has to be the new list before either runs.
void NativeScreen::commit(const ScreenState& list, const std::vector<PlanEntry>& entries) {
  state_ = list;
  writeState();
  applyEntries(entries);
  prune();
}

void NativeScreen::writeState() {
  try {
    platform::writeFileAtomically(stateFile_, state_.stored(config_.code).dump());
  } catch (const std::exception&) {
    // The in-memory state serves until the next write.
  }
}

void NativeScreen::prune() {
  std::set<std::string> keep;
  for (const PlanEntry& e : parse(state_.pages).entries) {
    keep.insert(e.file);
    for (const SeamClip* c : clipsOf(e)) keep.insert(c->file);
  }
  std::error_code ec;
  for (fs::directory_iterator it(videos_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (keep.count(name)) continue;
    if (loading_ && name.ends_with(".teil")) continue;
    removeFile(it->path());
  }
}

// Describes what is to be played as one text, so applyEntries can tell whether anything changed.
// An entry of 12.5 seconds without schedule, loop or clips becomes "a.mp4|12.5|||"; the viewport
// and the anchor follow after '#'.
std::string NativeScreen::signature(const std::vector<PlanEntry>& entries) const {
  std::string sig;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PlanEntry& e = entries[i];
    if (i) sig += ";";
    sig += e.file + "|" + number(e.seconds) + "|" + e.schedule.value_or("") + "|";
    if (e.loop) sig += number(e.loop->intro) + "," + number(e.loop->loop);
    sig += "|";
    bool first = true;
    for (const SeamClip* c : clipsOf(e)) {
      sig += (first ? "" : ",") + c->file;
      first = false;
    }
  }
  sig += "#";
  if (const auto& v = state_.viewport) {
    sig += number(v->x) + "," + number(v->y) + "," + number(v->w) + "," + number(v->h) + "," +
           number(v->canvasW) + "," + number(v->canvasH) + "," + std::to_string(v->index) + "," +
           std::to_string(v->count);
  }
  sig += "#" + number(state_.syncAnchorMs);
  return sig;
}

void NativeScreen::applyEntries(const std::vector<PlanEntry>& entries) {
  // An accepted empty list leaves nothing to play: the web player shows instead of whatever
  // played before.
  if (entries.empty()) {
    goLive(false);
    return;
  }
  std::string sig = signature(entries);
  // The same list while playing returns before tickKey_ is reset; otherwise tick() would start the
  // videos from the beginning.
  if (sig == sig_ && shown_ == Shown::play) return;
  sig_ = std::move(sig);
  entries_ = entries;
  tickKey_.reset();
  tick();
}

// Runs on a timer, after a new list and on a retry, but acts only if the key changed, that is when
// a page's schedule switches on or off or the signature differs. To force a restart, reset
// tickKey_ first, as fail() does.
void NativeScreen::tick() {
  if (stopped_ || entries_.empty()) return;
  const CivilTime now = CivilTime::local(async::clock().wallNow());
  std::string key = scheduleFlags(entries_, now) + "|" + sig_;
  if (tickKey_ == key) return;
  tickKey_ = key;
  active_.clear();
  for (const PlanEntry& e : entries_) {
    if (scheduleIsActive(e.schedule, now)) active_.push_back(e);
  }
  // The wall correction belongs to the plan that is ending; playTask starts it again once the new
  // one shows.
  nudgeTimer_.stop();
  if (!active_.empty()) {
    play();
  } else {
    stage_.halt();
    shown_ = Shown::black;
    if (onBlack) onBlack();
  }
}

void NativeScreen::play() {
  const auto vp = state_.viewport;
  const double anchor = state_.syncAnchorMs;
  const bool wall = state_.wall();
  auto plan = std::make_shared<const PlaybackPlan>(PlaybackPlan::make(
      active_, wall, [this](const std::string& file) { return localFile(file).has_value(); }));
  if (plan->prefix.empty() && plan->cycle.empty()) return;
  bool inPrefix = !plan->prefix.empty();
  double time = 0;
  std::optional<double> showIn;
  if (wall) {
    // A wall display aims at the wall's time a little ahead and shows it exactly then; the
    // files are checked and the first pictures decoded meanwhile.
    showIn = seekLead_ + kStartLead;
    // With a seekLead_ of 0.3 the stage has 0.8 seconds to prepare. At wall time 100 it is given
    // the position for 100.8, which is right when the picture appears.
    auto position = PlaybackPlan::position(*plan, wallTime(anchor) + *showIn);
    inPrefix = position.inPrefix;
    time = position.time;
  }
  playTask_ = async::spawn(playTask(std::move(plan), wall ? vp : std::nullopt, inPrefix, time,
                                    showIn, active_.size(), wall));
}

async::Task<void> NativeScreen::playTask(std::shared_ptr<const PlaybackPlan> plan,
                                         std::optional<WallViewport> viewport, bool inPrefix,
                                         double time, std::optional<double> showIn,
                                         std::size_t pages, bool wall) {
  std::weak_ptr<NativeScreen*> weak = alive_;
  NativeStage::Resolve resolve = [weak](const std::string& file) -> std::optional<fs::path> {
    auto self = weak.lock();
    return self ? (*self)->localFile(file) : std::nullopt;
  };
  // The stage counts every play request; one that is no longer the newest was superseded.
  const std::uint64_t request = stage_.generation() + 1;
  try {
    co_await stage_.play(plan, std::move(resolve), viewport, inPrefix, time, showIn);
  } catch (const async::Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    if (!stopped_) fail(e.what());
    co_return;
  }
  if (stopped_ || stage_.generation() != request) co_return;
  // Only a start that succeeded ends the count, so fail() counts failures in a row.
  failures_ = 0;
  shown_ = Shown::play;
  if (onPlay) onPlay();
  char cycle[32];
  std::snprintf(cycle, sizeof cycle, "%.1f", segmentsLength(plan->cycle));
  std::string line =
      "spielt " + std::to_string(pages) + " Seite(n) direkt (ohne Browser), Runde " + cycle + " s";
  if (wall && viewport) {
    line += ", Wand " + std::to_string(viewport->index + 1) + "/" + std::to_string(viewport->count);
  }
  info(line);
  if (wall) startNudge();
}

// Collects failures from the stage, from playTask and from checkStage. The first is retried after
// 2 seconds and the second after 4; the third gives up, deletes the downloaded page videos and
// goes live.
void NativeScreen::fail(const std::string& message) {
  if (stopped_) return;
  lastError_ = message;
  ++failures_;
  warn("Wiedergabe direkt: " + message + " (" + std::to_string(failures_) + ")");
  if (failures_ < 3) {
    std::weak_ptr<NativeScreen*> weak = alive_;
    retry_.schedule(std::chrono::seconds(2 * failures_), [weak] {
      auto self = weak.lock();
      if (!self) return;
      (*self)->tickKey_.reset();
      (*self)->tick();
    });
    return;
  }
  failures_ = 0;
  // The downloaded videos go, and their addresses wait before they are fetched again: a file
  // that will not play is not fetched every few seconds.
  const auto now = async::clock().now();
  async::Duration longest{};
  for (const PlanEntry& e : active_) {
    // Local videos were not downloaded from an address, so they are neither deleted nor held back.
    // If all active pages are local, longest stays zero and no reload is announced.
    if (e.localKey) continue;
    removeFile(videos_ / e.file);
    Failed& f = failed_[e.url];
    f.rounds = std::min(f.rounds + 1, 16);
    const async::Duration wait = std::min<async::Duration>(
        kFailedFirstWait * (1 << std::min(f.rounds - 1, 8)), kFailedLongestWait);
    f.retryAt = now + wait;
    longest = std::max(longest, wait);
  }
  if (longest > async::Duration::zero()) {
    warn("Videos werden in " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(longest).count()) +
         " s neu geladen");
  }
  // Without the revision the server sends the whole list again. apply() then holds the failed
  // addresses back until retryAt and downloads them after that.
  state_.rev.clear();
  writeState();
  goLive(false);
}

void NativeScreen::checkStage() {
  if (stopped_ || shown_ != Shown::play || stage_.playing()) return;
  // A start or a jump under way stops the pictures for a moment; a retry is due anyway.
  if (playTask_.active() || seekTask_.active() || retry_.pending()) return;
  fail("Wiedergabe steht still");
}

// Seconds since the wall's anchor by the server's clock, or zero before the anchor. With an anchor
// of 1000000 ms, a local time of 1004500 and an offset of 500 the result is 5.
double NativeScreen::wallTime(double anchor) const {
  const double now = millisSince1970(async::clock().wallNow()) + clock_.offset();
  return std::max(0.0, (now - anchor) / 1000);
}

void NativeScreen::startNudge() {
  nudgeTimer_.stop();
  // The first reading after a start is skipped so that playback can settle before it is measured.
  settle_ = 1;
  std::weak_ptr<NativeScreen*> weak = alive_;
  nudgeTimer_.start(std::chrono::seconds(2), async::Duration::zero(), [weak] {
    if (auto self = weak.lock()) (*self)->nudge();
  });
}

// Compares the stage with the wall's time and corrects it: small drift by a slightly changed rate,
// large drift by a jump. Without a locked clock, a running stage or a cycle there is nothing to
// compare, and it leaves everything as it is.
void NativeScreen::nudge() {
  const auto& plan = stage_.plan();
  const double anchor = state_.syncAnchorMs;
  if (stopped_ || shown_ != Shown::play || !plan || !(anchor > 0)) return;
  const double cycle = segmentsLength(plan->cycle);
  if (!stage_.playing()) return checkStage();
  if (!(cycle > 0) || !(stage_.rate() > 0) || !clock_.locked()) return;
  if (settle_ > 0) {
    --settle_;
    return;
  }
  const double t = wallTime(anchor);
  const double prefix = segmentsLength(plan->prefix);
  // The prefix plays once and is not corrected; the comparison starts with the repeating cycle.
  if (!plan->prefix.empty() && t < prefix) return;
  auto p = stage_.cyclePosition();
  if (!p || *p < 0) return;
  // Positive drift means the stage is behind the wall. The difference is taken the short way round
  // the cycle: with a prefix of 10, a cycle of 60 and t = 131 the wall is at 1; a stage at 59
  // gives -58, which becomes 2 seconds behind.
  double drift = std::fmod(t - prefix, cycle) - *p;
  if (drift > cycle / 2) {
    drift -= cycle;
  } else if (drift < -cycle / 2) {
    drift += cycle;
  }
  if (justSeeked_) {
    // The first reading after a jump shows how far the lead missed. Half the error is added so one
    // odd reading does not upset it: a lead of 0.4 with 0.2 seconds behind becomes 0.5.
    seekLead_ = std::clamp(seekLead_ + drift / 2, 0.0, 2.0);
    justSeeked_ = false;
  }
  wallDriftMs_ = static_cast<int>(drift * 1000);
  if (std::abs(drift) > 0.12) {
    ++farCount_;
    // One reading beyond 120 ms may be a hiccup; only a second in a row causes the visible jump. A
    // closer reading resets the count.
    if (farCount_ <= 1) return;
    farCount_ = 0;
    settle_ = 2;
    justSeeked_ = true;
    if (std::abs(stage_.rate() - 1.0) > 0.0001) stage_.setRate(1.0);
    auto target = PlaybackPlan::position(*plan, t + seekLead_);
    // The stage shows the target exactly `seekLead` from now, when the wall is there.
    seekTask_ = async::spawn(stage_.seek(target.inPrefix ? 0 : target.time, seekLead_));
    info("Wand " + std::to_string(wallDriftMs_) + " ms daneben – Sprung (Vorlauf " +
         std::to_string(static_cast<int>(seekLead_ * 1000)) + " ms)");
    return;
  }
  farCount_ = 0;
  // A rate of 1.002 gains 2 ms per second, so 100 ms behind shrink to the 15 ms band in about 43
  // seconds. Within the band the rate returns to 1.
  const double wanted = drift > 0.015 ? 1.002 : drift < -0.015 ? 0.998 : 1.0;
  if (std::abs(stage_.rate() - wanted) > 0.0001) stage_.setRate(wanted);
  const auto now = async::clock().now();
  // The first small-drift reading is logged, then one at most every five minutes, since this runs
  // every few seconds.
  if (!syncLogged_ || now - lastSyncLog_ > std::chrono::seconds(300)) {
    syncLogged_ = true;
    lastSyncLog_ = now;
    info("Wand " + std::to_string(wallDriftMs_) + " ms daneben");
  }
}

}  // namespace playback
