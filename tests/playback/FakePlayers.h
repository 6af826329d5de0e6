/*
 * FakeWorld::environment gives the player code factories that build fakes instead of real parts
 * and note a plain pointer to each. A test finds a fake in the world's maps, plays the page by
 * calling the event methods of FakeSurface, and reads what the player asked for from the recorded
 * fields. The player owns the fakes, while surfaces and native playbacks refer back to the world,
 * so the world has to outlive them and the environment.
 */
#pragma once

// Stand-ins for the on-screen parts of a player (web view, window, native playback), so the
// players' logic runs without a display, against a manual clock.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Log.h"
#include "platform/web/WebSurface.h"
#include "playback/NativePlayback.h"
#include "playback/PlayerShell.h"
#include "playback/PlayerWindow.h"

namespace testsupport {

// Declared early because FakeSurface holds a reference to it; the constructor and destructor that
// use its members are defined after the full type.
struct FakeWorld;

// Records each request without carrying it out. Nothing happens on its own: loads, failures and
// messages occur only when a test calls the page's side.
class FakeSurface final : public platform::web::WebSurface {
 public:
  FakeSurface(FakeWorld& world, std::string deviceID, platform::web::WebEvents events);
  ~FakeSurface() override;

  GtkWidget* widget() override { return nullptr; }
  void setUserScripts(const std::string& page, const std::string& messenger) override {
    script = page;
    messageScript = messenger;
  }
  void load(const std::string& url) override { loads.push_back(url); }
  void loadHTML(const std::string& html) override { htmlLoads.push_back(html); }
  void stopLoading() override { ++stops; }
  // Counts the attempt even when canTerminate makes it fail, and reports no ended process; a test
  // does that with end().
  bool terminate() override {
    ++terminations;
    return canTerminate;
  }
  // Keeps the callback without running it, so a test decides when the script has finished. The
  // parameter hides the member of the same name, which goes on holding the page script.
  void evaluate(const std::string& script, std::function<void()> done) override {
    evaluations.push_back({script, std::move(done)});
  }
  void callWithText(const std::string& body, const std::string& text) override {
    textCalls.push_back({body, text});
  }
  // The limit is only recorded, not waited for; the result is what the test put in answer, by
  // default none.
  async::Task<std::optional<std::string>> callWithMs(std::string body, int ms,
                                                     async::Duration limit) override {
    calls.push_back({body, ms, limit});
    co_return answer;
  }
  std::optional<platform::web::ProcessMemory> processMemory() const override { return memory; }
  // Clears all callbacks, so later events from the page no longer reach the player.
  void detach() override { events = {}; }

  // The page's side.
  bool navigate(const std::string& url) { return !events.navigating || events.navigating(url); }
  // As in navigate, a missing handler counts as consent.
  bool respond(int status) { return !events.response || events.response(status); }
  void commit() {
    if (events.committed) events.committed();
  }
  // Reports the commit first, so one call stands for a whole load; a test that needs the state in
  // between calls commit alone.
  void finish() {
    commit();
    if (events.finished) events.finished();
  }
  void fail(const std::string& message, bool cancelled = false) {
    if (events.failed) events.failed(message, cancelled);
  }
  void end() {
    if (events.processEnded) events.processEnded();
  }
  void post(const std::string& json) {
    if (events.message) events.message(json);
  }

  struct Call {
    std::string body;
    int ms;
    async::Duration limit;
  };
  struct Evaluation {
    std::string script;
    std::function<void()> done;
  };

  FakeWorld& world;
  std::string deviceID;
  platform::web::WebEvents events;
  std::string script;
  std::string messageScript;
  std::vector<std::string> loads;
  std::vector<std::string> htmlLoads;
  std::vector<Evaluation> evaluations;
  std::vector<Call> calls;
  struct TextCall {
    std::string body;
    std::string text;
  };
  std::vector<TextCall> textCalls;
  std::optional<std::string> answer;
  std::optional<platform::web::ProcessMemory> memory;
  int stops = 0;
  int terminations = 0;
  bool canTerminate = true;
};

// Keeps the window state in plain fields. It starts hidden until orderFront, and closed stays set
// after close even if the shell is shown again.
class FakeShell final : public playback::PlayerShell {
 public:
  explicit FakeShell(const playback::PlayerScreen& screen, bool kiosk)
      : frame(screen.frame), kiosk(kiosk) {}
  void setWebWidget(GtkWidget*) override { ++webWidgets; }
  void setStageWidget(GtkWidget*) override {}
  void setStageVisible(bool visible) override { stageVisible = visible; }
  void place(const playback::PlayerScreen& screen) override {
    frame = screen.frame;
    ++placements;
  }
  bool visible() const override { return shown; }
  void orderFront() override { shown = true; }
  void setKiosk(bool k) override { kiosk = k; }
  void close() override {
    shown = false;
    closed = true;
  }

  playback::PlayerFrame frame;
  bool kiosk = false;
  bool stageVisible = false;
  bool shown = false;
  bool closed = false;
  int placements = 0;
  int webWidgets = 0;
};

// Finishes nothing by itself; a test drives the player through the stored callbacks and sets
// sample for the smoothness answer.
class FakeNative final : public playback::NativePlayback {
 public:
  FakeNative(Params p, Callbacks c, int& stops)
      : params(std::move(p)), callbacks(std::move(c)), stops(stops) {}
  void start() override { started = true; }
  void stop() override {
    isStopped = true;
    // The counter belongs to the world, so it survives this object, and stopping one playback
    // twice counts as two.
    ++stops;
  }
  bool stopped() const override { return isStopped; }
  void localVideosChanged() override { ++videoChanges; }
  async::Task<std::optional<playback::Smoothness>> smoothness(int) override { co_return sample; }

  Params params;
  Callbacks callbacks;
  bool started = false;
  bool isStopped = false;
  int videoChanges = 0;
  std::optional<playback::Smoothness> sample;
  int& stops;
};

// Every fake the factories made, by device ID (the latest of each kind).
struct FakeWorld {
  // A surface removes its entry when destroyed. Shell and native entries stay, so those pointers
  // are good only while the player keeps the object.
  std::map<std::string, FakeSurface*> surfaces;
  std::map<std::string, FakeShell*> shells;
  std::map<std::string, FakeNative*> natives;
  int surfacesMade = 0;
  int nativesStopped = 0;
  bool inBrowser = false;
  bool nativeAvailable = true;
  std::string localScript;

  playback::PlayerEnvironment environment(core::Log& log) {
    playback::PlayerEnvironment env;
    env.log = &log;
    env.makeSurface = [this](const std::string& id, platform::web::WebEvents events) {
      ++surfacesMade;
      return std::make_unique<FakeSurface>(*this, id, std::move(events));
    };
    env.makeShell = [this](const playback::PlayerScreen& screen, const std::string& title,
                           bool kiosk) {
      // The plain pointer is noted before ownership passes to the caller.
      auto shell = std::make_unique<FakeShell>(screen, kiosk);
      // The title ends with the screen name; tests key the shells by it.
      shells[title] = shell.get();
      return shell;
    };
    env.makeNative =
        [this](playback::NativePlayback::Params p,
               playback::NativePlayback::Callbacks c) -> std::unique_ptr<playback::NativePlayback> {
      // Null stands for native playback not being available.
      if (!nativeAvailable) return nullptr;
      // The parameters are copied, not moved, because the device ID is still needed as the map key
      // below.
      auto native = std::make_unique<FakeNative>(p, std::move(c), nativesStopped);
      natives[p.deviceID] = native.get();
      return native;
    };
    // Both lambdas read the field at each call, so a test can change it while a player runs.
    env.playerInBrowser = [this] { return inBrowser; };
    env.localScript = [this] { return localScript; };
    return env;
  }
};

inline FakeSurface::FakeSurface(FakeWorld& w, std::string id, platform::web::WebEvents e)
    : world(w), deviceID(std::move(id)), events(std::move(e)) {
  world.surfaces[deviceID] = this;
}

inline FakeSurface::~FakeSurface() {
  auto it = world.surfaces.find(deviceID);
  // A newer surface for the same device may already have taken the entry, for example when a
  // replacement is made before the old one goes; that entry must stay.
  if (it != world.surfaces.end() && it->second == this) world.surfaces.erase(it);
}

// The texts of the log's entries, oldest first.
inline std::vector<std::string> logTexts(core::Log& log) {
  std::vector<std::string> out;
  for (const auto& e : log.entries()) out.push_back(e.text);
  return out;
}

// How many log entries contain `part`.
inline int logCount(core::Log& log, const std::string& part) {
  int n = 0;
  // Adds one per entry, however often the part occurs in its text.
  for (const auto& text : logTexts(log)) n += text.find(part) != std::string::npos;
  return n;
}

}  // namespace testsupport
