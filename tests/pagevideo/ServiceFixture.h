#pragma once

// The page-video service on a manual clock against the fake server, with the real local store
// in a temporary folder, scripted load samples and player smoothness, and a fake render that
// writes a small real MP4 (or fails, or waits to be released). Tests drive the service's own
// loop: the server offers jobs, and the clock ends each nap once the loop has begun it.

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoadSamples.h"
#include "MediaFiles.h"
#include "async/Clock.h"
#include "async/Event.h"
#include "core/Log.h"
#include "pagevideo/service/PageVideoService.h"
#include "playback/LocalVideos.h"
#include "server/APIClient.h"
#include "support/FakeServer.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

namespace pagevideotest {

using pagevideo::PageVideoRenderer;
using pagevideo::PageVideoService;
using Phase = PageVideoService::Phase;
using testsupport::Json;

inline constexpr const char* kKey = "0123456789abcdef-00000001";
inline constexpr const char* kExtra1 = "0123456789abcdef-0000e001";
inline constexpr const char* kExtra2 = "0123456789abcdef-0000e002";
inline constexpr const char* kExtra3 = "0123456789abcdef-0000e003";

// Two frames of black 64×36 H.264, made once.
inline const std::string& smallMp4() {
  static const std::string bytes = ffmpegFile(
      "-f lavfi -i color=c=black:size=64x36:rate=10:duration=0.2 -c:v libx264 "
      "-pix_fmt yuv420p",
      "small.mp4");
  return bytes;
}

inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// The next-job reply for a page job; `members` replace or add members of the job object.
inline Json jobReply(const Json& members = Json::object(), bool parallel = false) {
  Json job = {{"key", kKey},    {"seconds", 4.5}, {"width", 1920},
              {"height", 1080}, {"fps", 30},      {"pages", Json::array({{{"id", "p-1"}}})}};
  for (const auto& [k, v] : members.items()) job[k] = v;
  return Json{{"job", job}, {"parallel", parallel}};
}

inline Json extras(std::initializer_list<const char*> keys) {
  Json list = Json::array();
  for (const char* key : keys) list.push_back({{"key", key}, {"width", 640}, {"height", 360}});
  return list;
}

// The manual clock with the due time of each pending timer in view, so that a test can tell
// when the loop has ended a step and naps.
class LoopClock final : public async::Clock {
 public:
  async::MonoTime now() const override { return inner_.now(); }
  async::WallTime wallNow() const override { return inner_.wallNow(); }
  void cancel(TimerId id) override {
    due_.erase(id);
    inner_.cancel(id);
  }
  void advance(async::Duration d) { inner_.advance(d); }
  // Whether a timer is due at `t`.
  bool dueAt(async::MonoTime t) const {
    for (const auto& [id, due] : due_) {
      if (due == t) return true;
    }
    return false;
  }

 protected:
  TimerId scheduleFunction(async::Duration delay, async::Duration tolerance,
                           std::function<void()> fn) override {
    auto self = std::make_shared<TimerId>(0);
    const TimerId id = inner_.schedule(delay, tolerance, [this, self, fn = std::move(fn)] {
      due_.erase(*self);
      fn();
    });
    *self = id;
    due_[id] = inner_.now() + std::max(delay, async::Duration::zero());
    return id;
  }

 private:
  async::ManualClock inner_;
  std::map<TimerId, async::MonoTime> due_;
};

// The render seam's stand-in.
struct FakeRender {
  int calls = 0;
  PageVideoRenderer::Job lastJob;
  std::optional<std::string> fail;        // throws the renderer's refusal with this text
  std::shared_ptr<async::Event> gate;     // set: waits until it is set
  std::optional<server::VideoLoop> loop;  // the loop it reports
  std::string note = "ganz";
  std::int64_t stillFrames = 0;
  bool patched = false;

  async::Task<pagevideo::RenderResult> operator()(PageVideoRenderer& renderer,
                                                  PageVideoRenderer::Job job,
                                                  std::filesystem::path out) {
    ++calls;
    lastJob = job;
    const auto& onProgress = renderer.settings().onProgress;
    if (onProgress) onProgress(0, 10);
    if (gate) co_await gate->wait();
    if (fail) throw PageVideoRenderer::Failure(*fail);
    writeFile(out, smallMp4());
    for (const auto& extra : job.extra) writeFile(extra.out, smallMp4());
    pagevideo::RenderResult result;
    result.loop = loop;
    result.wroteExtra = !job.extra.empty();
    result.note = note;
    result.stillFrames = stillFrames;
    result.patched = patched;
    if (onProgress) onProgress(10, 10);
    co_return result;
  }
};

class ServiceFixture : public ::testing::Test {
 protected:
  LoopClock clock;
  async::ScopedClock scoped{clock};
  testsupport::FakeServer server;
  testsupport::TempDir folder;
  core::Log log{folder.path() / "log"};
  playback::LocalVideos videos{folder.path() / "Seitenvideos"};
  server::APIClient api{server.base(), std::string("demo-token")};
  core::LoadSample load = coolMachine();
  int players = 0;
  std::deque<std::vector<playback::Smoothness>> smoothness;  // one entry per measurement
  int measurements = 0;
  std::shared_ptr<FakeRender> fake = std::make_shared<FakeRender>();
  std::unique_ptr<PageVideoService> service = makeService();

  std::unique_ptr<PageVideoService> makeService() {
    server.account().maxPollHold = std::chrono::milliseconds(0);
    auto s =
        std::make_unique<PageVideoService>(api, std::make_unique<core::SystemLoad>(), videos, log);
    s->sampleLoad = [this] { return load; };
    s->playersRunning = [this] { return players; };
    s->playerSmoothness = [this](int) -> async::Task<std::vector<playback::Smoothness>> {
      ++measurements;
      std::vector<playback::Smoothness> next;
      if (!smoothness.empty()) {
        next = smoothness.front();
        smoothness.pop_front();
      }
      co_return next;
    };
    s->playBase = [this] { return server.base(); };
    std::weak_ptr<FakeRender> weak = fake;
    s->render = [weak](PageVideoRenderer& r, PageVideoRenderer::Job job, std::string,
                       std::filesystem::path out) {
      return (*weak.lock())(r, std::move(job), out);
    };
    return s;
  }

  server::PrerenderJob job(const Json& members = Json::object(), bool parallel = false) {
    return server::PrerenderJob::fromReply(jobReply(members, parallel), server.base());
  }

  // Runs the main loop until `done`, with a generous limit for a loaded machine.
  bool until(const std::function<bool()>& done) {
    return testsupport::runLoopUntil(done, testsupport::kPatience);
  }
  bool runsEnded() {
    return until([&] { return service->runs().empty(); });
  }

  // Starts the loop and lets its start delay pass: its first step begins.
  void startLoop() {
    service->start();
    clock.advance(PageVideoService::kStartDelay);
  }
  // Whether the loop ends its step and naps for `d`, waiting until it does.
  bool napsFor(async::Duration d) {
    return until([&] { return clock.dueAt(clock.now() + d); });
  }
  // Waits for the loop's nap of `d` and lets it pass: the next step begins.
  bool nextStep(async::Duration d) {
    if (!napsFor(d)) return false;
    clock.advance(d);
    return true;
  }
  // The server hands out a job at the loop's next request.
  void offer(const Json& members = Json::object(), bool parallel = false) {
    server.addPrerenderJob(jobReply(members, parallel));
  }
  // Offers a job and lets the loop take it at its next step (starting the loop if it has not
  // started), waiting until the server has handed it out.
  void offerAndTake(const Json& members) {
    offer(members);
    if (service->started()) {
      ASSERT_TRUE(nextStep(std::chrono::seconds(45)));
    } else {
      startLoop();
    }
    ASSERT_TRUE(until([&] { return server.account().prerenderJobs.empty(); }));
  }
  // Whether the loop has taken the job under `key` and runs it, waiting until it does.
  bool running(const std::string& key = kKey) {
    return until([&] { return service->runs().count(key) == 1; });
  }
  std::size_t asks() const { return server.requestsTo("POST", "/api/prerender/next").size(); }
  Json lastAsk() const { return server.requestsTo("POST", "/api/prerender/next").back().json(); }
  Json ask(std::size_t i) const {
    return server.requestsTo("POST", "/api/prerender/next").at(i).json();
  }

  std::vector<std::string> logTexts() const {
    std::vector<std::string> out;
    for (const auto& e : log.entries()) out.push_back(e.text);
    return out;
  }
  bool logged(const std::string& text) const {
    auto texts = logTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  int countLogged(const std::string& prefix) const {
    int n = 0;
    for (const auto& t : logTexts()) n += t.rfind(prefix, 0) == 0;
    return n;
  }

  // The page-video calls the server saw, as "METHOD path[?query] body-reason".
  std::vector<std::string> jobCalls() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.path.rfind("/api/prerender/", 0) != 0 || r.path == "/api/prerender/next") continue;
      std::string line = r.method + " " + r.path;
      if (!r.query.empty()) line += "?" + r.query;
      if (auto body = r.json(); body.is_object() && body.value("reason", Json()).is_string()) {
        const auto reason = body["reason"];
        line += " " + reason.get<std::string>();
      }
      out.push_back(line);
    }
    return out;
  }

  std::filesystem::path stored(const std::string& name) const { return videos.directory() / name; }

  playback::Smoothness lateShare(int late, int frames) {
    playback::Smoothness s;
    s.frames = frames;
    s.late = late;
    s.worstMs = 80;
    s.fps = 30;
    return s;
  }
};

}  // namespace pagevideotest
