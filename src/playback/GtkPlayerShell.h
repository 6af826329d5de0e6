#pragma once

#include <string>

#include "playback/PlayerShell.h"

typedef struct _GtkWidget GtkWidget;

namespace playback {

// The player's view of a system screen: its name and frame in root coordinates, from GDK.
PlayerScreen playerScreen(const platform::x11::Screen& screen, std::string name);

// The player's toplevel on GTK: borderless, black, covering its display (full screen on that
// monitor where a window manager honours it), never taking the focus, on all workspaces,
// kept above other windows in kiosk mode and below them otherwise; a GtkOverlay holds the web
// view and, above it, the native stage. Main thread only.
class GtkPlayerShell final : public PlayerShell {
 public:
  GtkPlayerShell(const PlayerScreen& screen, const std::string& title, bool kiosk);
  ~GtkPlayerShell() override;
  GtkPlayerShell(const GtkPlayerShell&) = delete;
  GtkPlayerShell& operator=(const GtkPlayerShell&) = delete;

  void setWebWidget(GtkWidget* web) override;
  void setStageWidget(GtkWidget* stage) override;
  void setStageVisible(bool visible) override;
  void place(const PlayerScreen& screen) override;
  bool visible() const override;
  void orderFront() override;
  void setKiosk(bool kiosk) override;
  void close() override;

  GtkWidget* window() const { return window_; }

 private:
  GtkWidget* window_ = nullptr;  // owned: destroyed with the shell
  GtkWidget* overlay_ = nullptr;
  GtkWidget* web_ = nullptr;
  GtkWidget* stage_ = nullptr;
  bool stageVisible_ = false;
};

}  // namespace playback
