#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "async/Clock.h"
#include "async/Spawn.h"
#include "async/Task.h"
#include "core/Log.h"
#include "platform/image/Image.h"
#include "server/Sequence.h"

namespace pagevideo {

// Preview pictures of signage pages for the displays page: a still of the page, 480 pixels
// wide, as a JPEG file in "Vorschaubilder" and, once loaded, in memory. A request never
// blocks: a picture not in memory is read from its file on a worker, a page without a usable
// file is queued and rendered later, one page at a time, and `onChange` tells the owner when a
// picture arrived. Main thread only.
class PageThumbnails {
 public:
  using Picture = std::shared_ptr<const platform::image::Image>;

  struct Entry {
    std::string key;
    nlohmann::json page;  // the page's own JSON object
    double ratio = 0;     // width / height it is shown at
    std::string name;     // for log lines
  };

  static constexpr std::int64_t kWidth = 480;
  static constexpr std::size_t kKeep = 300;  // files kept by `prune`
  // A larger file is no picture of ours: it is rendered anew.
  static constexpr std::uintmax_t kMaxFileBytes = 8 * 1024 * 1024;

  // Thumbnails in `folder` / "Vorschaubilder" (created if missing; errors ignored).
  PageThumbnails(const std::filesystem::path& folder, core::Log& log);
  PageThumbnails(const PageThumbnails&) = delete;
  PageThumbnails& operator=(const PageThumbnails&) = delete;

  // The first 20 hexadecimal digits of the SHA-1 of the page's "layout" (JSON with sorted
  // keys; null when missing) followed by "|%.3f|mitte" of the ratio.
  static std::string key(const nlohmann::json& page, double ratio);
  // The still's height for a ratio: 2 × round(240 / ratio), 270 for a ratio that is not above
  // 0; at least 2 and at most ten times the width, whatever the ratio.
  static std::int64_t stillHeight(double ratio);

  // The picture of `page` shown at `ratio` when it is in memory, else none. A picture not in
  // memory is read from its file on a worker (`onChange` once it is there); a page without a
  // file that decodes is queued against the film page below `base`, unless it is queued,
  // being rendered or failed in this run.
  Picture image(const server::Sequence::Page& page, const std::string& base, double ratio);
  // Starts rendering the queue unless a render runs, `paused` is set, the queue is empty or
  // no base is known.
  void pump();
  // Keeps the newest `kKeep` ".jpg" files (by modification time) and forgets the pictures of
  // the ones removed. Errors are ignored.
  void prune();

  std::filesystem::path dir;
  std::map<std::string, Picture> memory;
  std::deque<Entry> queue;
  std::set<std::string> queued;   // in the queue or being rendered
  std::set<std::string> failed;   // never tried again in this run
  std::set<std::string> reading;  // files waiting to be read or being read
  bool busy = false;
  std::optional<std::string> base;
  bool paused = false;                  // no new page starts while set
  std::function<void()> onChange;       // after every picture that arrived
  async::Duration readinessInterval;    // of each still's film page (tests shorten it)
  std::chrono::milliseconds loadLimit;  // of each still's film page (tests lengthen it)

 private:
  async::Task<void> drain(std::string base);
  // Reads the files asked for, one after another in the order asked.
  async::Task<void> read();
  void enqueue(Entry entry, const std::string& base);

  core::Log& log_;
  bool writeWarned_ = false;  // a failed write was logged; no further line until one succeeds
  std::deque<std::pair<Entry, std::string>> toRead_;  // with the base each was asked with
  async::ScopedTask reader_;
  async::ScopedTask task_;  // last: destroyed first
};

}  // namespace pagevideo
