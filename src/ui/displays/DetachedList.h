#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "ui/kit/KeyedList.h"

namespace ui::displays {

// What one row of the detached assignments shows.
struct DetachedLine {
  std::string deviceID;
  std::string name;
  std::string detail;
  std::optional<int> target;  // the number of the selected display, for "Display n zuweisen"
  bool operator==(const DetachedLine&) const = default;
};

// "Nicht verbundene Displays": the saved assignments whose display is not attached, each with
// the display it was last on, a button that puts it onto the selected display (when one is
// selected) and "Entfernen". Rows are kept by device ID and redrawn only when what they show
// changed; beyond the first `kMaxRows` the list ends in "… und N weitere". Main thread only;
// the state must outlive the list.
class DetachedList : public Gtk::Box {
 public:
  static constexpr std::size_t kMaxRows = 8;

  explicit DetachedList(app::AppState& state);
  // With the state's detached assignments, as the page has them at hand.
  void refresh(const std::vector<core::Assignment>& detached);
  void refresh() { refresh(state_.screens().detachedAssignments()); }

  // Parts (tests).
  Gtk::Widget* row(const std::string& deviceID) const { return rows_.row(deviceID); }
  std::size_t rowCount() const { return rows_.size(); }
  const kit::ListWork& work() const { return rows_.work(); }
  Gtk::Label& more() { return *more_; }

 private:
  app::AppState& state_;
  Gtk::Box rowsBox_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label* more_;
  kit::KeyedList<std::string, DetachedLine> rows_{rowsBox_};
};

}  // namespace ui::displays
