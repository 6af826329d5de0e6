#pragma once

// playback: what the displays play: the store of the page videos rendered on this machine and
// its answers to the players' video requests, and the player windows, their manager and the
// native playback with its plan. Includes server/, core/, platform/ (http and web for the
// video transports, stage for native playback, x11 for the monitors) and async/ only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "async/Clock.h"
#include "platform/VideoResponder.h"
#include "server/VideoLoop.h"

namespace platform::http {
class LoopbackVideoServer;
}

namespace playback {

// The one store of the page videos this machine rendered itself: "<key>.mp4" files in the
// folder "Seitenvideos" (a video being written is "<key>.teil", its loop points "<key>.loop"),
// bounded to 8 GiB and 80 videos by evicting the least recently used, with the identifier
// "kennung" by which the server knows this machine. It answers the players' video requests
// with byte ranges; web pages reach it through a loopback HTTP server (started on first use)
// and the "quorvel-video" scheme, native playback through the folder. Main thread only.
class LocalVideos {
 public:
  static constexpr std::uint64_t kMaxBytes = 8ull << 30;
  static constexpr std::size_t kMaxCount = 80;

  // A commit that did not happen; German text.
  class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // The process-wide store in the application folder, created on first use.
  static LocalVideos& shared();

  // A store in `directory` (created if missing): reads or makes the identifier and scans
  // the folder, deleting the partial files of renders an earlier run left ("<key>.teil" and
  // the section files "<key>.teil<i>-<j>.mp4" and "<key>.flick<i>.mp4").
  explicit LocalVideos(std::filesystem::path directory);
  ~LocalVideos();
  LocalVideos(const LocalVideos&) = delete;
  LocalVideos& operator=(const LocalVideos&) = delete;

  // "^[0-9a-f]{16}-[0-9a-f]{8}$"
  static bool isKey(std::string_view key);
  // "quorvel-video://v/<key>.mp4", with "#loop=<intro>,<loop>" when `loop` is given.
  static std::string schemeAddress(const std::string& key,
                                   const std::optional<server::VideoLoop>& loop = std::nullopt);

  const std::filesystem::path& directory() const { return directory_; }
  const std::string& helperID() const { return helperID_; }
  const std::set<std::string>& known() const { return known_; }

  // The largest short side of the videos rendered here (2160 or 1080); none while page videos
  // are off.
  std::optional<int> renderMax() const { return renderMax_; }
  void setRenderMax(std::optional<int> value) { renderMax_ = value; }

  // Called after every commit. Replaces the previous closure.
  void setOnChange(std::function<void()> fn) { onChange_ = std::move(fn); }
  // Called with the key of every video deleted to make room. Replaces the previous closure.
  void setOnRemoved(std::function<void(const std::string&)> fn) { onRemoved_ = std::move(fn); }

  // The loop points stored for `key`; none when there are none or they do not parse.
  std::optional<server::VideoLoop> videoLoop(const std::string& key) const;

  // Makes the finished "<key>.teil" the video of `key` (replacing an older one in one step),
  // stores or removes its loop points, evicts down to the limits without touching `key` and
  // calls the change closure. Throws Error for a malformed key or when the rename fails; the
  // store is then unchanged.
  void commit(const std::string& key, const std::optional<server::VideoLoop>& loop);

  // The statement that defines `window.QUORVELLocal` for the web player; empty while
  // `renderMax` is none.
  std::string playerScript();
  // The JSON object from every known key to the address a web page plays it from.
  std::string videosJSON();
  // "http://127.0.0.1:PORT/TOKEN/": the loopback server's base, started on first call; the
  // "quorvel-video://v/" form when it cannot start.
  std::string webBase();

  // Answers one video request (the scheme's and the loopback server's).
  platform::VideoResponse respond(const platform::VideoRequest& request);
  // `respond` as a closure that holds the store weakly (a 404 answer once it is gone).
  platform::VideoResponder responder();

 private:
  void scan();
  void loadIdentifier();
  void evict(const std::string& keep);
  std::filesystem::path file(const std::string& key, const char* extension) const;

  std::filesystem::path directory_;
  std::string helperID_;
  std::optional<int> renderMax_;
  std::function<void()> onChange_;
  std::function<void(const std::string&)> onRemoved_;
  std::set<std::string> known_;
  // When a served video's modification date was last refreshed; memory only.
  std::map<std::string, async::MonoTime> touched_;
  std::unique_ptr<platform::http::LoopbackVideoServer> loopback_;
  bool loopbackFailed_ = false;
  std::shared_ptr<LocalVideos*> alive_;
};

}  // namespace playback
