#pragma once

#include <functional>
#include <vector>

#include <giomm/simpleaction.h>
#include <giomm/simpleactiongroup.h>
#include <glibmm/ustring.h>
#include <gtkmm/entry.h>

namespace ui::kit {

// The kit's text field: 34 high on the control colour, a lime border (at 60 %) while it has
// the focus, the placeholder in the tertiary colour; secret (dots) or monospaced on request.
// Return runs `onSubmit`. It keeps its own undo history: typing is undone word by word with
// Ctrl+Z or through the action "edit.undo" it carries (the application's menu item follows
// that action's enabled state). A secret field keeps no history. Main thread only.
struct AppFieldOptions {
  bool secure = false;  // dots instead of the text
  bool mono = false;    // the monospaced font
};

class AppField : public Gtk::Entry {
 public:
  using Options = AppFieldOptions;
  static constexpr std::size_t kHistoryLimit = 100;

  explicit AppField(const Glib::ustring& placeholder, Options options = {},
                    std::function<void()> onSubmit = {});

  void setOnSubmit(std::function<void()> fn) { onSubmit_ = std::move(fn); }
  bool canUndo() const { return !history_.empty(); }
  // Restores the text before the last change (a run of typing counts as one change).
  void undo();
  // Forgets the history (a field that was filled in for the user).
  void clearHistory();

 protected:
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  struct Snapshot {
    Glib::ustring text;
    int cursor = 0;
  };
  enum class Edit { none, typing, deleting };
  void changed();
  void publish();

  std::function<void()> onSubmit_;
  bool keepsHistory_;
  std::vector<Snapshot> history_;
  Glib::ustring last_;
  Edit lastEdit_ = Edit::none;
  int lastEnd_ = -1;
  bool restoring_ = false;
  Glib::RefPtr<Gio::SimpleActionGroup> actions_;
  Glib::RefPtr<Gio::SimpleAction> undoAction_;
};

}  // namespace ui::kit
