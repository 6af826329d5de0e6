#pragma once

#include <string>

#include "platform/x11/Screens.h"

typedef struct _GtkWidget GtkWidget;

namespace playback {

// A display's frame in logical pixels, X root coordinates.
struct PlayerFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PlayerFrame&) const = default;
};

// One display as the players see it.
struct PlayerScreen {
  std::string name;  // the display's name, as the log shows it
  PlayerFrame frame;
  double scale = 1;               // device pixels per logical pixel
  platform::x11::Screen monitor;  // empty in tests without a display
};

// The on-screen part of a player window: a borderless, black toplevel that covers one display
// and never takes the focus, with an overlay that holds the web view and, above it, the native
// stage. Main thread only.
class PlayerShell {
 public:
  virtual ~PlayerShell() = default;
  // Puts `web` (a web surface's widget) below the stage, replacing the previous one.
  virtual void setWebWidget(GtkWidget* web) = 0;
  // Puts the native stage's widget above the web view (hidden until shown).
  virtual void setStageWidget(GtkWidget* stage) = 0;
  virtual void setStageVisible(bool visible) = 0;
  // Covers `screen`'s frame.
  virtual void place(const PlayerScreen& screen) = 0;
  virtual bool visible() const = 0;
  virtual void orderFront() = 0;
  // Kept above other windows in kiosk mode, below them otherwise.
  virtual void setKiosk(bool kiosk) = 0;
  virtual void close() = 0;
};

}  // namespace playback
