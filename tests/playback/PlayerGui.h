#pragma once

// Shared by the players' gui tests: real web views against the fake server, with the window's
// timers on a manual clock and WebKit on the real main loop.

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "async/Gio.h"
#include "platform/UserDefaults.h"
#include "playback/DesktopPlayers.h"
#include "playback/GtkPlayerShell.h"
#include "playback/LocalVideos.h"

namespace testsupport {

// Runs the main loop until `done` holds or `timeout` of real time passed; returns `done()`.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

inline void pumpFor(std::chrono::milliseconds d) {
  pumpUntil([] { return false; }, d);
}

// Runs `body` as an async function in the page of `view`; the result as JSON text.
inline async::Task<std::string> pageScript(WebKitWebView* view, std::string body) {
  auto start = [view, body](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, cancellable, done, data);
  };
  auto finish = [](GObject* source, GAsyncResult* result, GError** error) {
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, error);
    if (!value) return std::string();
    char* text = jsc_value_to_json(value, 0);
    std::string out = text ? text : "";
    g_free(text);
    g_object_unref(value);
    return out;
  };
  std::string result = co_await async::gio(start, finish);
  co_return result;
}

// The desktop environment of the players, remembering each screen's latest web view and
// window so a test can look into them.
struct RecordingPlayers {
  std::map<std::string, WebKitWebView*> views;
  std::map<std::string, playback::GtkPlayerShell*> shells;  // by window title

  playback::PlayerEnvironment environment(playback::LocalVideos& videos,
                                          platform::UserDefaults& defaults,
                                          const std::filesystem::path& websiteData,
                                          core::Log& log) {
    auto env = playback::desktopPlayerEnvironment(videos, defaults, websiteData);
    env.log = &log;
    auto makeSurface = env.makeSurface;
    env.makeSurface = [this, makeSurface](const std::string& id, platform::web::WebEvents e) {
      auto surface = makeSurface(id, std::move(e));
      views[id] = WEBKIT_WEB_VIEW(surface->widget());
      return surface;
    };
    env.makeShell = [this](const playback::PlayerScreen& screen, const std::string& title,
                           bool kiosk) {
      auto shell = std::make_unique<playback::GtkPlayerShell>(screen, title, kiosk);
      shells[title] = shell.get();
      return shell;
    };
    return env;
  }
};

}  // namespace testsupport
