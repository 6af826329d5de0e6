#pragma once

#include <gtkmm/box.h>

#include "app/AppState.h"
#include "ui/kit/KeyedList.h"

namespace ui::displays {

// "Nicht verbundene Displays": the saved assignments whose display is not attached, each with
// the display it was last on, a button that puts it onto the selected display (when one is
// selected) and "Entfernen". Rows are kept by device ID; `refresh` brings them in line with the
// state. Main thread only; the state must outlive the list.
class DetachedList : public Gtk::Box {
 public:
  explicit DetachedList(app::AppState& state);
  void refresh();
  Gtk::Widget* row(const std::string& deviceID) const { return rows_.row(deviceID); }

 private:
  app::AppState& state_;
  Gtk::Box rowsBox_{Gtk::ORIENTATION_VERTICAL, 0};
  kit::KeyedList<std::string> rows_{rowsBox_};
};

}  // namespace ui::displays
