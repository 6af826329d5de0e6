#include "playback/StagePlayback.h"

#include <cmath>

#include <gtk/gtk.h>

#include "core/Log.h"

namespace playback {

StagePlayback::StagePlayback(const Params& params, Callbacks callbacks, LocalVideos& local,
                             core::Log& log, const std::filesystem::path& appFolder,
                             platform::stage::PresentationOptions options)
    : stage_(std::move(options)),
      screen_(NativeScreen::Config{params.deviceCode, params.deviceKey, params.apiBase,
                                   params.deviceID, params.label, params.shortSide, appFolder},
              stage_, local, log) {
  screen_.onPlay = std::move(callbacks.onPlay);
  screen_.onBlack = std::move(callbacks.onBlack);
  screen_.onLive = std::move(callbacks.onLive);
  screen_.refreshRate = [this] { return refreshRate(); };
}

StagePlayback::~StagePlayback() { screen_.stop(); }

int StagePlayback::refreshRate() const {
  GtkWidget* widget = stage_.widget();
  GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
  if (!window) return 0;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window);
  if (!monitor) return 0;
  return static_cast<int>(std::lround(gdk_monitor_get_refresh_rate(monitor) / 1000.0));
}

async::Task<std::optional<Smoothness>> StagePlayback::smoothness(int ms) {
  auto measured = co_await stage_.measureSmoothness(ms);
  if (!measured) co_return std::nullopt;
  co_return Smoothness{measured->frames, measured->late, measured->worstMs, measured->fps};
}

}  // namespace playback
