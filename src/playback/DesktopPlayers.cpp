/*
 * Wires the player windows to this desktop's implementations and keeps the displays on during
 * playback. `desktopPlayerEnvironment` only packs closures: surfaces, shells and native players
 * are created when a window calls them, and the setting and the local script are read at that
 * moment. `keepDisplaysAwake` ties its blocks to the lifetime of one shared object.
 */
#include "playback/DesktopPlayers.h"

#include <gtk/gtk.h>

#include "core/Log.h"
#include "platform/web/WebKitSurface.h"
#include "platform/x11/DisplaySleep.h"
#include "playback/GtkPlayerShell.h"
#include "playback/LocalVideos.h"
#include "playback/StagePlayback.h"

namespace playback {
namespace {

constexpr const char* kAwakeReason = "QUORVEL gibt Inhalte wieder";

// `sleep_` is built before the constructor body runs, so the X side is tried even without a
// GtkApplication. On destruction the inhibition ends first, then `sleep_` goes.
class DisplaysAwake {
 public:
  DisplaysAwake() {
    GApplication* app = g_application_get_default();
    if (app && GTK_IS_APPLICATION(app)) {
      // The reference keeps the application alive until the destructor has returned the cookie.
      app_ = GTK_APPLICATION(g_object_ref(app));
      cookie_ = gtk_application_inhibit(app_, nullptr, GTK_APPLICATION_INHIBIT_IDLE, kAwakeReason);
    }
  }
  ~DisplaysAwake() {
    if (!app_) return;
    // GTK returns cookie 0 when it could not inhibit; then there is nothing to undo.
    if (cookie_) gtk_application_uninhibit(app_, cookie_);
    g_object_unref(app_);
  }
  DisplaysAwake(const DisplaysAwake&) = delete;
  DisplaysAwake& operator=(const DisplaysAwake&) = delete;

  bool held() const { return cookie_ != 0 || sleep_.held(); }

 private:
  GtkApplication* app_ = nullptr;
  unsigned cookie_ = 0;
  platform::x11::DisplaySleepBlock sleep_;
};

}  // namespace

PlayerEnvironment desktopPlayerEnvironment(LocalVideos& videos, platform::UserDefaults& defaults,
                                           std::filesystem::path websiteData,
                                           std::filesystem::path appFolder) {
  PlayerEnvironment env;
  auto responder = videos.responder();
  // Paths are captured by value because the closures outlive this call. The responder holds the
  // store weakly, whereas `makeNative` and `localScript` hold it by plain reference.
  env.makeSurface = [websiteData, responder](const std::string& deviceID,
                                             platform::web::WebEvents events) {
    auto profile = platform::web::WebProfile::forDevice(deviceID, websiteData, responder);
    return std::make_unique<platform::web::WebKitSurface>(std::move(profile), std::move(events));
  };
  env.makeShell = [](const PlayerScreen& screen, const std::string& title, bool kiosk) {
    return std::make_unique<GtkPlayerShell>(screen, title, kiosk);
  };
  env.makeNative = [&videos, appFolder](NativePlayback::Params params,
                                        NativePlayback::Callbacks callbacks) {
    core::Log& log = params.log ? *params.log : core::Log::shared();
    return std::make_unique<StagePlayback>(params, std::move(callbacks), videos, log, appFolder);
  };
  env.playerInBrowser = [&defaults] { return defaults.boolean("playerInBrowser").value_or(false); };
  env.localScript = [&videos] { return videos.playerScript(); };
  return env;
}

std::shared_ptr<void> keepDisplaysAwake() {
  auto awake = std::make_shared<DisplaysAwake>();
  if (!awake->held()) return nullptr;  // nothing keeps them awake: say so
  return awake;
}

}  // namespace playback
