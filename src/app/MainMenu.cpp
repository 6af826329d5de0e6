#include "app/MainMenu.h"

#include <giomm/menu.h>
#include <giomm/simpleaction.h>
#include <gtkmm/editable.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

namespace app {
namespace {

// The widget with the keyboard focus in the application's active window.
Gtk::Widget* focused(Gtk::Application& application) {
  Gtk::Window* window = application.get_active_window();
  return window ? window->get_focus() : nullptr;
}

// Runs an editing command on the focused text field or text view.
void edit(Gtk::Application& application, const char* signal) {
  Gtk::Widget* widget = focused(application);
  if (!widget) return;
  std::string name = signal;
  if (auto* editable = dynamic_cast<Gtk::Editable*>(widget)) {
    if (name == "cut-clipboard") editable->cut_clipboard();
    if (name == "copy-clipboard") editable->copy_clipboard();
    if (name == "paste-clipboard") editable->paste_clipboard();
    if (name == "select-all") editable->select_region(0, -1);
    return;
  }
  if (auto* text = dynamic_cast<Gtk::TextView*>(widget)) {
    auto buffer = text->get_buffer();
    auto clipboard = text->get_clipboard("CLIPBOARD");
    if (name == "cut-clipboard") buffer->cut_clipboard(clipboard, text->get_editable());
    if (name == "copy-clipboard") buffer->copy_clipboard(clipboard);
    if (name == "paste-clipboard") buffer->paste_clipboard(clipboard);
    if (name == "select-all") buffer->select_range(buffer->begin(), buffer->end());
  }
}

}  // namespace

void installMainMenu(Gtk::Application& application, MainMenuActions actions) {
  auto add = [&](const char* name, std::function<void()> fn, const char* accel) {
    application.add_action(name, [fn = std::move(fn)] {
      if (fn) fn();
    });
    if (accel) application.set_accel_for_action(std::string("app.") + name, accel);
  };
  add("about", actions.about, nullptr);
  add("hide", actions.hide, "<Control>h");
  add("quit", actions.quit, "<Control>q");
  // GTK 3's text fields keep no undo history; the item is there so the shortcut is known.
  add(
      "undo", [] {}, "<Control>z");
  for (auto [name, signal, accel] : {std::tuple{"cut", "cut-clipboard", "<Control>x"},
                                     std::tuple{"copy", "copy-clipboard", "<Control>c"},
                                     std::tuple{"paste", "paste-clipboard", "<Control>v"},
                                     std::tuple{"select-all", "select-all", "<Control>a"}}) {
    add(
        name, [&application, signal = signal] { edit(application, signal); }, accel);
  }
  add(
      "close-window",
      [&application] {
        if (auto* window = application.get_active_window()) window->close();
      },
      "<Control>w");
  add(
      "minimize",
      [&application] {
        if (auto* window = application.get_active_window()) window->iconify();
      },
      "<Control>m");

  auto section = [](std::initializer_list<std::pair<const char*, const char*>> items) {
    auto menu = Gio::Menu::create();
    for (auto [label, action] : items) menu->append(label, action);
    return menu;
  };
  auto appMenu = Gio::Menu::create();
  appMenu->append_section(section({{"Über QUORVEL Vistaro", "app.about"}}));
  appMenu->append_section(section({{"Vistaro ausblenden", "app.hide"}}));
  appMenu->append_section(section({{"Vistaro beenden", "app.quit"}}));
  auto editMenu = Gio::Menu::create();
  editMenu->append_section(section({{"Rückgängig", "app.undo"}}));
  editMenu->append_section(section({{"Ausschneiden", "app.cut"},
                                    {"Kopieren", "app.copy"},
                                    {"Einsetzen", "app.paste"},
                                    {"Alles auswählen", "app.select-all"}}));
  auto windowMenu = section({{"Schließen", "app.close-window"}, {"Minimieren", "app.minimize"}});
  auto bar = Gio::Menu::create();
  bar->append_submenu("QUORVEL Vistaro", appMenu);
  bar->append_submenu("Bearbeiten", editMenu);
  bar->append_submenu("Fenster", windowMenu);
  application.set_menubar(bar);
}

}  // namespace app
