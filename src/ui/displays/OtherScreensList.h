#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "app/AppState.h"
#include "ui/kit/KeyedList.h"

namespace ui::displays {

// What one row of the account's other screens shows.
struct OtherScreenLine {
  std::string id;
  std::string title;
  std::string subtitle;
  bool selected = false;
  bool online = false;
  bool operator==(const OtherScreenLine&) const = default;
};

// "Weitere Bildschirme im Konto": the account's screens that no assignment here uses, in a
// list at most 220 high; each row (name in accent while selected, kind and content, online
// tag) is a button that shows the screen in the inspector pane. Rows are kept by device ID
// and redrawn only when what they show changed. A large account's list is built in steps: the
// first rows, then more each time the list is scrolled to its end; "… und N weitere" tells
// what is not built yet. Main thread only; the state must outlive the list.
class OtherScreensList : public Gtk::Box {
 public:
  static constexpr int kMaxHeight = 220;
  static constexpr std::size_t kRowStep = 25;

  explicit OtherScreensList(app::AppState& state);
  // With the state's other screens, as the page has them at hand.
  void refresh(const std::vector<server::RemoteDevice>& others);
  void refresh() { refresh(state_.screens().otherScreens()); }

  // Parts (tests).
  Gtk::Widget* row(const std::string& id) const { return rows_.row(id); }
  std::size_t rowCount() const { return rows_.size(); }
  const kit::ListWork& work() const { return rows_.work(); }
  Gtk::Label& more() { return *more_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }

 private:
  void scrolled();

  app::AppState& state_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box rowsBox_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label* more_;
  kit::KeyedList<std::string, OtherScreenLine> rows_{rowsBox_};
  std::size_t limit_ = kRowStep;
  std::size_t total_ = 0;
};

}  // namespace ui::displays
