/*
 * Finds or makes preview pictures through two coroutines that hand a page on by its key. A request
 * answers from memory or passes the key to the reader loop, which loads the file on a worker;
 * without a usable picture the entry moves to the render queue, where a second loop takes a still,
 * stores it and finally trims the folder. The sets of keys being read, queued or failed stop
 * repeated requests from starting the same work twice. They need no lock, because the workers get
 * copies and all shared state is touched on the main thread.
 */
#include "pagevideo/render/PageThumbnails.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include <glib.h>

#include "async/Background.h"
#include "pagevideo/render/PageVideoRenderer.h"
#include "platform/AppPaths.h"
#include "platform/image/ImageDecoding.h"

namespace pagevideo {
namespace fs = std::filesystem;

namespace {

// The picture in a JPEG file's bytes; none when they do not decode.
PageThumbnails::Picture decode(const std::vector<std::uint8_t>& bytes) {
  try {
    return std::make_shared<const platform::image::Image>(platform::image::decodeImage(bytes));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The picture in a thumbnail file; none when it is missing, too large or does not decode.
PageThumbnails::Picture readPicture(const fs::path& path) {
  std::error_code error;
  // The size is checked before the buffer is allocated, and a missing file already ends here
  // through the error code.
  auto size = fs::file_size(path, error);
  if (error || size > PageThumbnails::kMaxFileBytes) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::vector<std::uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
  // A file that shrank after its size was taken gives fewer bytes and counts as unreadable.
  if (in.gcount() != std::streamsize(size)) return nullptr;
  return decode(bytes);
}

}  // namespace

PageThumbnails::PageThumbnails(const fs::path& folder, core::Log& log)
    : dir(folder / "Vorschaubilder"),
      readinessInterval(RenderSettings::kReadinessInterval),
      loadLimit(RenderSettings::kLoadLimit),
      log_(log) {
  std::error_code ignored;
  fs::create_directories(dir, ignored);
}

// Only the layout and the ratio enter the key, so a page whose other fields change keeps its
// picture. 16:9 enters as "1.778"; ratios that agree to three decimals share one file.
std::string PageThumbnails::key(const nlohmann::json& page, double ratio) {
  nlohmann::json layout;
  if (page.is_object() && page.contains("layout")) layout = page["layout"];
  std::string bytes;
  try {
    bytes = layout.dump();  // objects keep their keys sorted
  } catch (const nlohmann::json::exception&) {
    bytes.clear();  // text that is not UTF-8
  }
  char number[64];
  auto [end, ec] =
      std::to_chars(number, number + sizeof number, ratio, std::chars_format::fixed, 3);
  // to_chars ignores the locale, so the decimal separator, and with it the file name, is the same
  // on every system.
  bytes += "|" + std::string(number, ec == std::errc() ? end : number) + "|mitte";
  gchar* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string hex(digest);
  g_free(digest);
  return hex.substr(0, 20);
}

std::int64_t PageThumbnails::stillHeight(double ratio) {
  // Half the height is rounded and doubled later, which keeps the result even: 4:3 gives 480 /
  // 1.333 × 0.5 = 180, so 360. NaN fails the comparison and takes the default too.
  double half = ratio > 0 ? std::round(double(kWidth) / ratio * 0.5) : 135;
  // A ratio from outside must not size a web view beyond reason.
  half = std::clamp(half, 1.0, double(kWidth) * 5);
  // The cast comes after the clamp because a tiny ratio gives a double too large for the integer.
  return std::int64_t(half) * 2;
}

PageThumbnails::Picture PageThumbnails::image(const server::Sequence::Page& page,
                                              const std::string& requestBase, double ratio) {
  async::assertMainThread();
  const std::string k = key(page.raw, ratio);
  if (auto found = memory.find(k); found != memory.end()) return found->second;
  if (queued.count(k) || failed.count(k) || reading.count(k)) return nullptr;
  reading.insert(k);
  toRead_.push_back({{k, page.raw, ratio, page.name.value_or(page.id)}, requestBase});
  // A reader already running picks the new item up itself, as its loop goes on until the list is
  // empty.
  if (!reader_.active()) reader_ = async::spawn(read());
  return nullptr;
}

async::Task<void> PageThumbnails::read() {
  while (!toRead_.empty()) {
    auto item = std::move(toRead_.front());
    toRead_.pop_front();
    Entry entry = std::move(item.first);
    fs::path path = dir / (entry.key + ".jpg");
    auto load = [path] { return readPicture(path); };
    auto picture = co_await async::background(std::move(load));
    // No await lies between this erase and the entry's arrival in `memory` or `queued`, so a
    // request cannot slip in while the key is in none of them.
    reading.erase(entry.key);
    if (picture) {
      memory[entry.key] = picture;
      if (onChange) onChange();
    } else {
      // No file, or one that is unreadable: the page is rendered (anew).
      enqueue(std::move(entry), item.second);
    }
  }
}

void PageThumbnails::enqueue(Entry entry, const std::string& requestBase) {
  if (queued.count(entry.key) || failed.count(entry.key)) return;
  queued.insert(entry.key);
  queue.push_back(std::move(entry));
  // One base serves the whole queue and the latest request sets it. A running drain keeps the copy
  // it started with.
  base = requestBase;
  pump();
}

// Clearing `paused` starts nothing by itself: the owner calls this afterwards, or the queue waits
// for the next page enqueued.
void PageThumbnails::pump() {
  if (busy || paused || queue.empty() || !base) return;
  busy = true;
  task_ = async::spawn(drain(*base));
}

async::Task<void> PageThumbnails::drain(std::string filmBase) {
  while (!queue.empty() && !paused) {
    Entry entry = std::move(queue.front());
    // The entry leaves the queue here, but its key stays in `queued` until the render has ended,
    // so requests made meanwhile do not add it again.
    queue.pop_front();
    // Setting a member on a JSON array or string would throw outside the try below and end the
    // loop, hence the empty object.
    nlohmann::json page = entry.page.is_object() ? entry.page : nlohmann::json::object();
    page["transition"] = "none";
    try {
      RenderSettings settings;
      settings.readinessInterval = readinessInterval;
      settings.loadLimit = loadLimit;
      PageVideoRenderer renderer(std::move(settings));
      auto jpeg =
          co_await renderer.still(std::move(page), kWidth, stillHeight(entry.ratio), filmBase);
      // The file is written whole or not at all; a write error still leaves the picture.
      struct Stored {
        Picture picture;
        std::string writeError;
      };
      // Decoding and writing both happen on the worker. A write error travels back as text, so
      // that logging stays on the main thread.
      auto store = [path = dir / (entry.key + ".jpg"), bytes = std::move(jpeg)] {
        Stored out{decode(bytes), {}};
        try {
          platform::writeFileAtomically(path, std::string(bytes.begin(), bytes.end()));
        } catch (const std::system_error& e) {
          out.writeError = e.code().message();
        }
        return out;
      };
      Stored stored = co_await async::background(std::move(store));
      if (stored.writeError.empty()) {
        writeWarned_ = false;
      } else if (!writeWarned_) {
        // Once until a write succeeds again: a full disk fails every page alike.
        writeWarned_ = true;
        log_.warn("Vorschaubild „" + entry.name + "“ nicht gespeichert: " + stored.writeError);
      }
      if (stored.picture) memory[entry.key] = stored.picture;
      if (onChange) onChange();
    } catch (const async::Cancelled&) {
      // A stop is not the page's failure: it ends the loop without putting the key in `failed`.
      throw;
    } catch (const std::exception& e) {
      failed.insert(entry.key);
      log_.warn("Vorschaubild „" + entry.name + "“: " + e.what());
    }
    queued.erase(entry.key);
  }
  // No await separates the loop's last check from this line, so a page enqueued during the last
  // render was either taken by the loop or held back by `paused`.
  busy = false;
  prune();
}

void PageThumbnails::prune() {
  struct Item {
    fs::path path;
    std::optional<fs::file_time_type> modified;
  };
  std::vector<Item> items;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return;
  for (const auto& entry : it) {
    if (entry.path().extension() != ".jpg") continue;
    std::error_code timeError;
    auto time = entry.last_write_time(timeError);
    items.push_back({entry.path(), timeError ? std::nullopt : std::optional(time)});
  }
  if (items.size() <= kKeep) return;
  // Newest first; an item without a time counts as infinitely old.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    // Dated items come before undated ones and two undated ones count as equal, which keeps the
    // ordering valid for the sort.
    if (!a.modified || !b.modified) return a.modified.has_value() && !b.modified;
    return *a.modified > *b.modified;
  });
  // With 303 files, indices 300 to 302 go, the three oldest.
  for (std::size_t i = kKeep; i < items.size(); ++i) {
    std::error_code ignored;
    fs::remove(items[i].path, ignored);
    // The file's stem is the key. A later request finds neither picture nor file and has the page
    // rendered again; holders of the shared picture keep theirs.
    memory.erase(items[i].path.stem().string());
  }
}

}  // namespace pagevideo
