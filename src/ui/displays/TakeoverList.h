#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "core/DisplayInfo.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/KeyedList.h"

namespace ui::displays {

// The account screen whose take-over is being confirmed; kept by the list's owner, so it
// starts afresh with each owner.
struct ConfirmBinding {
  std::function<std::optional<std::string>()> get;
  std::function<void(std::optional<std::string>)> set;
};

// The account's screens that may be moved onto `display` (the state's take-over candidates):
// a box of rows (name, page count, online tag) under an introduction; a click on a row asks
// for a confirmation that explains the take-over, and "Übernehmen" hands the screen to the
// state's take-over. Shows nothing without candidates. Follows the state by itself. Main
// thread only; the state must outlive the list.
class TakeoverList : public Gtk::Box {
 public:
  TakeoverList(app::AppState& state, core::DisplayInfo display, ConfirmBinding confirm);

  void refresh();
  // What a click on a row, "Übernehmen" and "Abbrechen" do.
  void choose(const std::string& id);
  void startTakeover();
  void cancel();

  // Parts (tests).
  Gtk::Widget* row(const std::string& id) const { return rows_.row(id); }
  kit::AppButton& takeoverButton() { return takeover_; }
  Gtk::Label& confirmation() { return confirmText_; }
  bool confirming() const { return confirmBox_.get_visible(); }

 private:
  app::AppState& state_;
  core::DisplayInfo display_;
  ConfirmBinding confirm_;
  Gtk::Box listBox_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 0};
  kit::KeyedList<std::string> rows_{box_};
  Gtk::Box confirmBox_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label confirmText_;
  Gtk::Box confirmButtons_{Gtk::ORIENTATION_HORIZONTAL, 8};
  kit::AppButton takeover_{"Übernehmen", kit::AppButton::Kind::lime};
  kit::AppButton cancel_{"Abbrechen", kit::AppButton::Kind::secondary};
  kit::Rebuild rebuild_;
  kit::AliveToken<TakeoverList> alive_{this};  // last
};

}  // namespace ui::displays
