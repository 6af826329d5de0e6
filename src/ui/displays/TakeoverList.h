#pragma once

#include <cstddef>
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

// What one row of the take-over list shows.
struct TakeoverLine {
  std::string id;
  std::string title;
  std::string detail;
  bool online = false;
  bool last = false;  // no hairline below
  bool operator==(const TakeoverLine&) const = default;
};

// The account's screens that may be moved onto `display` (the state's take-over candidates):
// a box of rows (name, page count, online tag) under an introduction; a click on a row asks
// for a confirmation that explains the take-over, and "Übernehmen" hands the screen to the
// state's take-over. Shows nothing without candidates. Rows are redrawn only when what they
// show changed; beyond the first `kMaxRows` candidates the list ends in "… und N weitere".
// Follows the state by itself while it is shown. Main thread only; the state must outlive the
// list.
class TakeoverList : public Gtk::Box {
 public:
  static constexpr std::size_t kMaxRows = 25;

  TakeoverList(app::AppState& state, core::DisplayInfo display, ConfirmBinding confirm);

  void refresh();
  // What a click on a row, "Übernehmen" and "Abbrechen" do.
  void choose(const std::string& id);
  void startTakeover();
  void cancel();

  // Parts (tests).
  Gtk::Widget* row(const std::string& id) const { return rows_.row(id); }
  std::size_t rowCount() const { return rows_.size(); }
  // Whether the last refresh found candidates.
  bool hasCandidates() const { return hasCandidates_; }
  const kit::ListWork& work() const { return rows_.work(); }
  Gtk::Label& more() { return *more_; }
  kit::AppButton& takeoverButton() { return takeover_; }
  Gtk::Label& confirmation() { return confirmText_; }
  bool confirming() const { return confirmBox_.get_visible(); }

 private:
  app::AppState& state_;
  core::DisplayInfo display_;
  ConfirmBinding confirm_;
  Gtk::Box listBox_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 0};
  kit::KeyedList<std::string, TakeoverLine> rows_{box_};
  Gtk::Label* more_;
  bool hasCandidates_ = false;
  Gtk::Box confirmBox_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label confirmText_;
  Gtk::Box confirmButtons_{Gtk::ORIENTATION_HORIZONTAL, 8};
  kit::AppButton takeover_{"Übernehmen", kit::AppButton::Kind::lime};
  kit::AppButton cancel_{"Abbrechen", kit::AppButton::Kind::secondary};
  kit::Rebuild rebuild_;
  kit::AliveToken<TakeoverList> alive_{this};  // last
};

}  // namespace ui::displays
