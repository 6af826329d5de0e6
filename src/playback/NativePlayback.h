#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "async/Task.h"
#include "playback/PlayerStatus.h"

typedef struct _GtkWidget GtkWidget;

namespace core {
class Log;
}

namespace playback {

// Native playback of one screen's page videos, as a player window drives it: the window makes
// it, starts it once and stops it when playback ends (close, restart, reload). Main thread.
class NativePlayback {
 public:
  // What native playback tells its window; each holds the window weakly.
  struct Callbacks {
    std::function<void()> onPlay;   // it shows the screen's videos
    std::function<void()> onBlack;  // no page is active; it shows black
    std::function<void()> onLive;   // it gives up for now; the web player plays live
  };
  // What the window hands over when it makes native playback.
  struct Params {
    std::string deviceCode;
    std::string deviceKey;
    std::string apiBase;
    std::string deviceID;
    std::string label;
    int shortSide = 1080;      // the display's short side in pixels
    core::Log* log = nullptr;  // the window's log
  };

  virtual ~NativePlayback() = default;
  // The view it shows the videos on, which the window puts above its web view; null when it
  // has none. It lives as long as this object.
  virtual GtkWidget* widget() const { return nullptr; }
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool stopped() const = 0;
  // The local page videos changed: forget the server revision and poll at once.
  virtual void localVideosChanged() = 0;
  // The stage's frame pacing over `ms` milliseconds; none when it cannot measure.
  virtual async::Task<std::optional<Smoothness>> smoothness(int ms) = 0;
};

// Makes native playback for a window; empty where native playback is not available.
using NativeFactory = std::function<std::unique_ptr<NativePlayback>(NativePlayback::Params,
                                                                    NativePlayback::Callbacks)>;

}  // namespace playback
