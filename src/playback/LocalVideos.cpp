#include "playback/LocalVideos.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/Runtime.h"
#include "core/Log.h"
#include "platform/AppPaths.h"
#include "platform/Random.h"
#include "platform/ReadFile.h"
#include "platform/http/LoopbackVideoServer.h"
#include "playback/VideoRangeAnswer.h"

namespace playback {
namespace fs = std::filesystem;

namespace {

bool isLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `name` is a file a render writes on its way to "<key>.teil" and removes when it
// ends: "<key>.teil" itself, the sections "<key>.teil<i>-<j>.mp4" of a whole render and the
// sections "<key>.flick<i>.mp4" of a patch. Only a killed program leaves them.
bool isPartial(std::string_view name) {
  if (name.ends_with(".teil")) return true;
  if (name.size() < 26 || !LocalVideos::isKey(name.substr(0, 25)) || !name.ends_with(".mp4")) {
    return false;
  }
  std::string_view rest = name.substr(25, name.size() - 25 - 4);
  if (rest.starts_with(".flick")) return isDigits(rest.substr(6));
  if (!rest.starts_with(".teil")) return false;
  rest.remove_prefix(5);
  const auto dash = rest.find('-');
  return dash != std::string_view::npos && isDigits(rest.substr(0, dash)) &&
         isDigits(rest.substr(dash + 1));
}

std::optional<std::string> readText(const fs::path& path) {
  auto read = platform::readFile(path);
  if (!read) return std::nullopt;
  return std::move(read.bytes);
}

}  // namespace

LocalVideos& LocalVideos::shared() {
  // Lives to the end of the process, as the players and the page-video service rely on.
  static LocalVideos* store =
      std::make_unique<LocalVideos>(platform::appFolder() / "Seitenvideos").release();
  return *store;
}

LocalVideos::LocalVideos(fs::path directory)
    : directory_(std::move(directory)), alive_(std::make_shared<LocalVideos*>(this)) {
  std::error_code ec;
  fs::create_directories(directory_, ec);
  loadIdentifier();
  scan();
}

LocalVideos::~LocalVideos() = default;

bool LocalVideos::isKey(std::string_view key) {
  return key.size() == 25 && key[16] == '-' && isLowerHex(key.substr(0, 16)) &&
         isLowerHex(key.substr(17));
}

std::string LocalVideos::schemeAddress(const std::string& key,
                                       const std::optional<server::VideoLoop>& loop) {
  std::string address = "quorvel-video://v/" + key + ".mp4";
  if (loop) address += "#loop=" + loop->text();
  return address;
}

fs::path LocalVideos::file(const std::string& key, const char* extension) const {
  return directory_ / (key + extension);
}

void LocalVideos::loadIdentifier() {
  fs::path path = directory_ / "kennung";
  if (auto text = readText(path); text && text->size() == 16 && isLowerHex(*text)) {
    helperID_ = *text;
    return;
  }
  auto drawn = platform::randomHex(8);
  if (!drawn) {
    // Without random bytes from the kernel this run uses zeros, but they are never stored:
    // the next start draws a real identifier, so no two machines keep the same one.
    helperID_ = std::string(16, '0');
    core::logWarn("Kennung dieses Rechners lässt sich nicht erzeugen: kein Zufall verfügbar");
    return;
  }
  helperID_ = *drawn;
  try {
    platform::writeFileAtomically(path, helperID_);
  } catch (const std::exception& e) {
    // The new identifier serves this run; the next start draws another.
    core::logWarn("Kennung dieses Rechners lässt sich nicht speichern: " + std::string(e.what()));
  }
}

void LocalVideos::scan() {
  std::error_code ec;
  fs::directory_iterator it(directory_, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (name.size() > 4 && name.ends_with(".mp4") && isKey(name.substr(0, name.size() - 4))) {
      known_.insert(name.substr(0, name.size() - 4));
    } else if (isPartial(name)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

std::optional<server::VideoLoop> LocalVideos::videoLoop(const std::string& key) const {
  if (!isKey(key)) return std::nullopt;
  auto text = readText(file(key, ".loop"));
  if (!text) return std::nullopt;
  return server::VideoLoop::parse(*text);
}

void LocalVideos::commit(const std::string& key, const std::optional<server::VideoLoop>& loop) {
  async::assertMainThread();
  if (!isKey(key)) throw Error("Ungültiger Schlüssel für ein Seitenvideo: „" + key + "“");
  // The rename replaces an older video in one step, so a failure keeps it.
  std::error_code ec;
  fs::rename(file(key, ".teil"), file(key, ".mp4"), ec);
  if (ec) {
    throw Error("Seitenvideo " + key + " lässt sich nicht übernehmen: " + ec.message());
  }
  if (loop) {
    try {
      platform::writeFileAtomically(file(key, ".loop"), loop->text());
    } catch (const std::exception& e) {
      core::logWarn("Seitenvideo " + key + ": Schleifenpunkte nicht gespeichert: " + e.what());
    }
  } else {
    fs::remove(file(key, ".loop"), ec);
  }
  known_.insert(key);
  evict(key);
  if (onChange_) onChange_();
}

void LocalVideos::evict(const std::string& keep) {
  struct Entry {
    std::string key;
    std::uint64_t size;
    fs::file_time_type modified;
  };
  std::vector<Entry> entries;
  for (const auto& key : known_) {
    std::error_code ec;
    fs::path path = file(key, ".mp4");
    auto size = fs::file_size(path, ec);
    if (ec) continue;
    auto modified = fs::last_write_time(path, ec);
    if (ec) continue;
    entries.push_back({key, size, modified});
  }
  known_.clear();
  for (const auto& e : entries) known_.insert(e.key);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified < b.modified; });

  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  std::size_t count = entries.size();
  for (const auto& e : entries) {
    if (e.key == keep || (total <= kMaxBytes && count <= kMaxCount)) continue;
    std::error_code ignored;
    fs::remove(file(e.key, ".mp4"), ignored);
    fs::remove(file(e.key, ".loop"), ignored);
    known_.erase(e.key);
    touched_.erase(e.key);
    total -= e.size;
    count -= 1;
    core::logInfo("Seitenvideo " + e.key + ": lokal gelöscht (Platz für neuere)");
    if (onRemoved_) onRemoved_(e.key);
  }
}

std::string LocalVideos::webBase() {
  if (!loopback_ && !loopbackFailed_) {
    try {
      loopback_ = std::make_unique<platform::http::LoopbackVideoServer>(responder());
    } catch (const std::exception& e) {
      loopbackFailed_ = true;
      core::logError(e.what());
    }
  }
  return loopback_ ? loopback_->base() : "quorvel-video://v/";
}

std::string LocalVideos::videosJSON() {
  try {
    std::string base = webBase();
    nlohmann::json list = nlohmann::json::object();
    for (const auto& key : known_) {
      std::string address = base + key + ".mp4";
      if (auto loop = videoLoop(key)) address += "#loop=" + loop->text();
      list[key] = address;
    }
    return list.dump();
  } catch (const std::exception&) {
    return "{}";
  }
}

std::string LocalVideos::playerScript() {
  if (!renderMax_) return "";
  return "window.QUORVELLocal = { id: '" + helperID_ + "', max: " + std::to_string(*renderMax_) +
         ", videos: " + videosJSON() + " };";
}

platform::VideoResponse LocalVideos::respond(const platform::VideoRequest& request) {
  async::assertMainThread();
  std::string_view name = request.path;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.rfind('.');
  std::string key(name.substr(0, dot));
  std::error_code ec;
  fs::path path = file(key, ".mp4");
  // The answer's size and the bytes sent under it come from one open file: a commit that
  // puts a new video under the name meanwhile does not mix the two.
  std::shared_ptr<const platform::OpenFile> opened;
  const bool properForm = dot != std::string_view::npos && name.substr(dot + 1) == "mp4" &&
                          isKey(key) && known_.contains(key);
  bool usable = properForm;
  if (usable) {
    try {
      opened = platform::OpenFile::open(path);
      usable = opened->size() > 0;
    } catch (const platform::FileSliceError&) {
      usable = false;
    }
  }
  if (!usable) {
    // Only a request in the proper form for a known video says that its file is gone; any
    // other request (another extension, no extension) is a 404 and changes nothing.
    if (properForm) known_.erase(key);
    return notFoundAnswer();
  }

  // Players ask for ranges all the time; the date that keeps a video from eviction is
  // refreshed at most once an hour per video.
  auto now = async::clock().now();
  auto last = touched_.find(key);
  if (last == touched_.end() || now - last->second > std::chrono::seconds(3600)) {
    touched_[key] = now;
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
  }
  auto answer =
      rangeAnswer(request.method, request.range, path, static_cast<std::int64_t>(opened->size()));
  if (answer.body) answer.body->opened = std::move(opened);
  return answer;
}

platform::VideoResponder LocalVideos::responder() {
  return [weak = std::weak_ptr<LocalVideos*>(alive_)](const platform::VideoRequest& r) {
    if (auto self = weak.lock()) return (*self)->respond(r);
    return notFoundAnswer();
  };
}

}  // namespace playback
