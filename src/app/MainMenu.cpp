/*
 * Registers the application's actions with their shortcuts and builds the menu bar, whose items
 * refer to those actions by name. Editing and window commands look up the active window and its
 * focus at the moment they run, so one set of actions serves all windows. Undo is the exception:
 * `UndoFollower` tracks the focus continuously, because its item must be greyed in time.
 * `installMainMenu` has to run before the windows are added, or undo will not follow their focus.
 */
#include "app/MainMenu.h"

#include <memory>

#include <giomm/menu.h>
#include <giomm/simpleaction.h>
#include <gtkmm/editable.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

namespace app {
namespace {

// The widget with the keyboard focus in the application's active window.
Gtk::Widget* focused(Gtk::Application& application) {
  // Null when no window is active or nothing in it has the focus; callers must check.
  Gtk::Window* window = application.get_active_window();
  return window ? window->get_focus() : nullptr;
}

// Runs an editing command on the focused text field or text view.
void edit(Gtk::Application& application, const char* signal) {
  Gtk::Widget* widget = focused(application);
  if (!widget) return;
  std::string name = signal;
  // Single-line entries implement `Gtk::Editable`, while `Gtk::TextView` does not and works
  // through its buffer, hence the two branches. Any other widget ignores the command.
  if (auto* editable = dynamic_cast<Gtk::Editable*>(widget)) {
    if (name == "cut-clipboard") editable->cut_clipboard();
    if (name == "copy-clipboard") editable->copy_clipboard();
    if (name == "paste-clipboard") editable->paste_clipboard();
    // An end of -1 stands for the end of the text.
    if (name == "select-all") editable->select_region(0, -1);
    return;
  }
  if (auto* text = dynamic_cast<Gtk::TextView*>(widget)) {
    auto buffer = text->get_buffer();
    auto clipboard = text->get_clipboard("CLIPBOARD");
    // The view's own editable flag is passed on, so cutting in a read-only view leaves its text in
    // place.
    if (name == "cut-clipboard") buffer->cut_clipboard(clipboard, text->get_editable());
    if (name == "copy-clipboard") buffer->copy_clipboard(clipboard);
    if (name == "paste-clipboard") buffer->paste_clipboard(clipboard);
    if (name == "select-all") buffer->select_range(buffer->begin(), buffer->end());
  }
}

// "Rückgängig" undoes in the focused field through the field's own action "edit.undo" (the
// kit's text fields keep their own history; GTK 3's keep none) and is greyed while the focused
// widget has nothing to undo.
class UndoFollower : public std::enable_shared_from_this<UndoFollower> {
 public:
  UndoFollower(Gtk::Application& application, Glib::RefPtr<Gio::SimpleAction> action)
      : application_(application), action_(std::move(action)) {
    // Greyed until the first focus change shows a field that can undo.
    action_->set_enabled(false);
  }
  // The connected slot holds a bare `this`, and the action group may live longer than this object.
  ~UndoFollower() { enabledChanged_.disconnect(); }

  // Lives as long as the application's handlers that hold it.
  static void install(Gtk::Application& application, Glib::RefPtr<Gio::SimpleAction> action) {
    auto follower = std::make_shared<UndoFollower>(application, action);
    std::weak_ptr<UndoFollower> weak = follower;
    // Held weakly: the follower owns the action, so a strong pointer in the action's own handler
    // would form a cycle that never frees either.
    action->signal_activate().connect([weak](const Glib::VariantBase&) {
      if (auto f = weak.lock()) f->undo();
    });
    // This handler holds the only lasting strong pointer and thereby keeps the follower alive.
    application.signal_window_added().connect([follower](Gtk::Window* window) {
      std::weak_ptr<UndoFollower> weak = follower;
      window->signal_set_focus().connect([weak](Gtk::Widget*) {
        if (auto f = weak.lock()) f->follow();
      });
      // Switching between windows changes no focus inside them, so activation is watched as well.
      window->property_is_active().signal_changed().connect([weak] {
        if (auto f = weak.lock()) f->follow();
      });
    });
  }

 private:
  Glib::RefPtr<Gio::ActionGroup> fieldActions() {
    Gtk::Widget* widget = focused(application_);
    return widget ? widget->get_action_group("edit") : Glib::RefPtr<Gio::ActionGroup>();
  }
  void undo() {
    if (auto group = fieldActions()) group->activate_action("undo");
  }
  // Follows the focused widget's undo action from now on.
  void follow() {
    // Drops the previous field first; otherwise its changes would keep triggering updates after
    // the focus has moved on.
    enabledChanged_.disconnect();
    group_ = fieldActions();
    if (group_) {
      enabledChanged_ =
          group_->signal_action_enabled_changed().connect([this](const Glib::ustring& name, bool) {
            if (name == "undo") update();
          });
    }
    // Also needed without a group, so that the item turns grey when the focus moves to a widget
    // that has no undo.
    update();
  }
  void update() {
    action_->set_enabled(group_ && group_->has_action("undo") &&
                         group_->get_action_enabled("undo"));
  }

  Gtk::Application& application_;
  Glib::RefPtr<Gio::SimpleAction> action_;
  Glib::RefPtr<Gio::ActionGroup> group_;
  sigc::connection enabledChanged_;
};

}  // namespace

void installMainMenu(Gtk::Application& application, MainMenuActions actions) {
  auto add = [&](const char* name, std::function<void()> fn, const char* accel) {
    application.add_action(name, [fn = std::move(fn)] {
      // An action left empty by the caller keeps its menu item, which then does nothing.
      if (fn) fn();
    });
    if (accel) application.set_accel_for_action(std::string("app.") + name, accel);
  };
  add("about", actions.about, nullptr);
  add("hide", actions.hide, "<Control>h");
  add("quit", actions.quit, "<Control>q");
  // Created by hand rather than through `add`, because the follower needs the action object to
  // enable and disable it.
  auto undo = Gio::SimpleAction::create("undo");
  application.add_action(undo);
  application.set_accel_for_action("app.undo", "<Control>z");
  UndoFollower::install(application, undo);
  for (auto [name, signal, accel] : {std::tuple{"cut", "cut-clipboard", "<Control>x"},
                                     std::tuple{"copy", "copy-clipboard", "<Control>c"},
                                     std::tuple{"paste", "paste-clipboard", "<Control>v"},
                                     std::tuple{"select-all", "select-all", "<Control>a"}}) {
    // The names are string literals, so the stored pointer stays valid for as long as the action
    // exists.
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

  // Each section becomes a group of its own, which GTK sets apart with a separator.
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
  // GTK takes a menu bar only after the application has been registered, so this function must run
  // during startup or later.
  application.set_menubar(bar);
}

}  // namespace app
