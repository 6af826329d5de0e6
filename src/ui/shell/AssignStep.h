#pragma once

#include <memory>
#include <string>

#include <gtkmm/box.h>

#include "app/AppState.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/Headings.h"
#include "ui/kit/KeyedList.h"
#include "ui/kit/Panel.h"
#include "ui/shell/AssignRow.h"
#include "ui/shell/BulkCreation.h"

namespace ui::shell {

// The wizard's step "QUORVEL-Player zuweisen": the title with the button that creates screens
// for all free displays (while at least two are free), a card with one row per attached
// display, kept by display key so a row keeps what was typed while its display stays, and the
// hint. The bulk creation belongs to the wizard and runs on when the step goes. Follows the
// state by itself. Main thread only; the state must outlive it.
class AssignStep : public Gtk::Box {
 public:
  AssignStep(app::AppState& state, std::shared_ptr<BulkCreation> bulk);

  // The bulk button's action: the free displays of this moment, one after another.
  void createAll();

  // Parts (tests).
  kit::AppButton& bulkButton() { return bulk_; }
  AssignRow* row(const std::string& displayKey) const {
    return static_cast<AssignRow*>(rows_.row(displayKey));
  }
  std::size_t rowCount() const { return rows_.size(); }

 private:
  void update();

  app::AppState& state_;
  std::shared_ptr<BulkCreation> creation_;
  Gtk::Box head_{Gtk::ORIENTATION_HORIZONTAL, 12};
  kit::PageTitle title_;
  kit::AppButton bulk_;
  kit::Panel card_{0};
  kit::KeyedList<std::string> rows_{card_};
  kit::Rebuild rebuild_;
};

}  // namespace ui::shell
