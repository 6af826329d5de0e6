#pragma once

// The job kinds the demo server hands out beside the page jobs of its screen, so that every
// kind of job the program takes can be tried by hand or in a soak: fresh page jobs (H.264 or
// 10-bit HEVC, with extra outputs, or a clip of the page), patches of a page it rendered
// before with a changed layout and that upload as the old video, transitions between two of
// its uploads, and 3D jobs with a small set of photos it serves. The uploads are kept (the
// last few) and served under /demo/videos/KEY.mp4. A job that failed, or whose time ran out
// before it was delivered, is handed out again. Main thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/Timer.h"
#include "support/FakeServer.h"

namespace testsupport {

class DemoJobs {
 public:
  enum class Kind { page, hevc, extra, clip, patch, transition, model };

  struct Options {
    std::vector<Kind> kinds;
    // A new job at most this often (0: whenever the program asks).
    std::chrono::milliseconds every{0};
    // A job not delivered this long after it was handed out is handed out again.
    std::chrono::milliseconds time = std::chrono::minutes(10);
    // For 3D jobs: {"inputs": [...], "figure": {...}} of photos the server serves.
    std::optional<Json> model;
  };

  // The kind a command-line word names ("seite", "hevc", "extra", "ausschnitt", "flicken",
  // "uebergang", "3d"); none for any other word.
  static std::optional<Kind> kindNamed(std::string_view word);
  static const char* nameOf(Kind kind);

  // Feeds `server`'s next-job replies and figure jobs from now on; `server` must outlive this.
  DemoJobs(FakeServer& server, Options options);

  // How many jobs were handed out, and delivered, so far (counted again when handed out again).
  std::size_t handedOut() const { return handedOut_; }
  std::size_t delivered() const { return delivered_; }

  static constexpr std::size_t kKeptUploads = 8;
  static constexpr std::size_t kMaxUpload = 256u << 20;

 private:
  struct Open {
    Json reply;  // the next-job reply as handed out
    std::chrono::steady_clock::time_point since;
    bool failed = false;
  };
  struct Upload {
    std::string key;
    Json layout;       // of the page it shows; null for a transition
    std::string loop;  // the loop text sent with it; empty without
    bool hevc = false;
  };

  std::optional<Json> next();
  void event(const std::string& method, const std::string& key, const std::string& rest,
             const std::string& query, const std::string& body);
  std::optional<Json> make(Kind kind);
  std::string newKey();
  void delivered(const std::string& key, std::string bytes, const std::string& query);
  void offerModel();

  FakeServer& server_;
  Options options_;
  std::size_t turn_ = 0;  // the next kind in options_.kinds to try
  std::uint32_t serial_ = 0;
  std::chrono::steady_clock::time_point last_;
  std::map<std::string, Open> open_;  // by job key
  std::deque<Upload> uploads_;        // oldest first, at most kKeptUploads
  // Parts of uploads that came in pieces, by job key: part index -> bytes.
  std::map<std::string, std::map<int, std::string>> parts_;
  std::size_t handedOut_ = 0;
  std::size_t delivered_ = 0;
  // 3D jobs are claimed on their own endpoint: one is queued whenever none is waiting.
  async::RepeatingTimer modelTimer_;
};

}  // namespace testsupport
