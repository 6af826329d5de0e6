#pragma once

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "app/AppState.h"
#include "ui/kit/KeyedList.h"

namespace ui::displays {

// "Weitere Bildschirme im Konto": the account's screens that no assignment here uses, in a
// list at most 220 high; each row (name in accent while selected, kind and content, online
// tag) is a button that shows the screen in the inspector pane. Rows are kept by device ID;
// `refresh` brings them in line with the state. Main thread only; the state must outlive the
// list.
class OtherScreensList : public Gtk::Box {
 public:
  static constexpr int kMaxHeight = 220;

  explicit OtherScreensList(app::AppState& state);
  void refresh();
  Gtk::Widget* row(const std::string& id) const { return rows_.row(id); }
  Gtk::ScrolledWindow& scroller() { return scroller_; }

 private:
  app::AppState& state_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box rowsBox_{Gtk::ORIENTATION_VERTICAL, 0};
  kit::KeyedList<std::string> rows_{rowsBox_};
};

}  // namespace ui::displays
