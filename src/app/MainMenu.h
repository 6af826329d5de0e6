#pragma once

#include <functional>

#include <gtkmm/application.h>

namespace app {

// What the main menu's application items do; the editing and window items act on the window
// that has the focus.
struct MainMenuActions {
  std::function<void()> about;
  std::function<void()> hide;
  std::function<void()> quit;
};

// Builds the main menu (application, "Bearbeiten", "Fenster") with its Ctrl shortcuts and the
// actions behind it on `application`.
void installMainMenu(Gtk::Application& application, MainMenuActions actions);

}  // namespace app
