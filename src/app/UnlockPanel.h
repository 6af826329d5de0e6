#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <gtkmm/window.h>

#include "platform/x11/PointerScreen.h"

namespace app {

// The borderless panel that asks for the admin PIN: dark, kept above the kiosk's player
// windows, centred on the screen under the mouse pointer, and kept centred there when its
// content grows (a longer message). Created anew each time it is shown, dropped when hidden. Escape
// closes it without unlocking (`onDismiss`). Main thread only.
class UnlockPanel {
 public:
  static constexpr int kWidth = 360;
  static constexpr int kHeight = 250;

  UnlockPanel(std::unique_ptr<Gtk::Widget> content, std::function<void()> onDismiss);
  ~UnlockPanel();
  UnlockPanel(const UnlockPanel&) = delete;
  UnlockPanel& operator=(const UnlockPanel&) = delete;

  // Places the panel and brings it to the front with the keyboard focus.
  void show();
  Gtk::Window& window() { return window_; }

 private:
  // Centres the panel on the screen it was shown on, for its current size.
  void centre(int width, int height);

  Gtk::Window window_;
  std::unique_ptr<Gtk::Widget> content_;
  std::function<void()> onDismiss_;
  std::optional<platform::x11::ScreenFrame> frame_;  // the screen it was shown on
  int centredWidth_ = 0;                             // the size it was centred for
  int centredHeight_ = 0;
};

}  // namespace app
