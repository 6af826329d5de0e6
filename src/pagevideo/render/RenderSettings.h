#pragma once

// How a page-video renderer works: what its owner sets before a render (and may change while
// it runs: the pause per frame, the film pages allowed), the limits of its film pages, where
// its sections and downloads go. The defaults are the program's; tests shorten the limits.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "async/Clock.h"
#include "pagevideo/render/JobDownload.h"
#include "platform/AppPaths.h"

namespace server {
class APIClient;
}  // namespace server

namespace pagevideo {

// The section helper installed beside the running program ("vistaro-render-section"), or
// empty when there is none.
std::filesystem::path defaultSectionProgram();

// "Seitenvideo", followed by the job's key when there is one: how a render's log lines begin.
inline std::string renderLogName(const std::string& key) {
  return key.empty() ? "Seitenvideo" : "Seitenvideo " + key;
}

struct RenderSettings {
  // How long a film page may take to answer: one step of opening it (each readiness
  // evaluation, the window size, the shim, the fonts), its set-up, and one frame or snapshot.
  // A page that takes longer hangs: while it opens or is set up the render ends with
  // "Filmseite nicht bereit", in its frames with "Videos der Seite hängen".
  static constexpr std::chrono::milliseconds kStepLimit{5000};
  static constexpr std::chrono::milliseconds kSetupLimit{15000};
  static constexpr std::chrono::milliseconds kFrameLimit{10000};
  static constexpr std::chrono::milliseconds kReadinessInterval{100};
  static constexpr std::chrono::milliseconds kLoadLimit{30000};

  std::function<void(std::int64_t done, std::int64_t total)> onProgress;  // in frames
  double breath = 0;                           // seconds of pause after every frame, when above 0
  std::int64_t parallel = 1;                   // most film pages one render may drive at once
  std::function<std::int64_t()> pagesAllowed;  // asked when sections are planned; else `parallel`
  // The film pages one render may drive now: as many as `pagesAllowed` says, never more than
  // `parallel`.
  std::int64_t pagesNow() const {
    return std::min(pagesAllowed ? pagesAllowed() : parallel, parallel);
  }
  // The job's key, named in the render's log lines so that two jobs at once can be told
  // apart; empty: none.
  std::string key;
  // The readiness poll of a film page: this often, this far apart.
  int readinessPolls = 200;
  async::Duration readinessInterval = kReadinessInterval;
  // How long a film page may take to load.
  std::chrono::milliseconds loadLimit = kLoadLimit;
  async::Duration stepLimit = kStepLimit;
  async::Duration setupLimit = kSetupLimit;
  async::Duration frameLimit = kFrameLimit;
  // The section helper: a program that renders one section on a film page of its own, in a
  // process of its own, so that sections use several processors fully (a process's film pages
  // share its one main thread). Empty: sections on more film pages of this process.
  std::filesystem::path sectionProgram = defaultSectionProgram();
  // Where an older video of the page is fetched from for patching; none: no patching.
  server::APIClient* api = nullptr;
  // How long fetching an older video may take.
  async::Duration oldVideoLimit = std::chrono::minutes(5);
  // Pages shorter than this many seconds are rendered whole rather than patched: a patch's
  // preparation costs more than its frames save.
  double shortestPatch = 10;
  // Without a hardware HEVC encoder, 10-bit HEVC pages are rendered whole rather than
  // patched: the software encoder takes each frame whole either way and most of a whole
  // render's time, so the film page work a patch saves does not earn back its sampling and the
  // old video's decoding. True patches them anyway (the bench, to measure that path).
  bool patchHevc = false;
  // Bytes that must stay free in the work folder when an older video is fetched.
  std::uint64_t keepFree = kKeepFree;
  // Where a fetched older video is kept while it is patched (created when needed).
  std::filesystem::path temporaryFolder = platform::workFolder();
  // Whether patched areas may be drawn by area film pages (measurements compare without).
  bool areaPages = true;
};

}  // namespace pagevideo
