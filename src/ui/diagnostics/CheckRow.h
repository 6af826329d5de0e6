#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include "app/AppState.h"
#include "diagnostics/Check.h"

namespace ui::diagnostics {

// One row of the check: its status mark, title and detail, and the button of its fix, if it
// has one. Main thread only; the state must outlive the row.
class CheckRow : public Gtk::Box {
 public:
  CheckRow(app::AppState& state, ::diagnostics::Check check);
  const ::diagnostics::Check& check() const { return check_; }
  // The fix's button; none without a fix.
  Gtk::Button* fixButton() const { return fixButton_; }
  Gtk::Widget& mark() const { return *mark_; }

 private:
  ::diagnostics::Check check_;
  Gtk::Widget* mark_ = nullptr;
  Gtk::Button* fixButton_ = nullptr;
};

}  // namespace ui::diagnostics
