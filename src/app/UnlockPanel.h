#pragma once

#include <functional>
#include <memory>

#include <gtkmm/window.h>

namespace app {

// The borderless panel that asks for the admin PIN: dark, kept above the kiosk's player
// windows, centred on the screen under the mouse pointer. Created anew each time it is shown,
// dropped when hidden. Escape closes it without unlocking (`onDismiss`). Main thread only.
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
  Gtk::Window window_;
  std::unique_ptr<Gtk::Widget> content_;
  std::function<void()> onDismiss_;
};

}  // namespace app
