#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "core/DisplayInfo.h"
#include "ui/kit/StatusTag.h"

namespace ui::displays {

// One display in the arrangement: a button whose whole rectangle takes clicks, showing the
// display's number (accent while selected), its status tag, the screen it plays and its name
// and resolution, on the panel colour with a 2-point accent border while selected, else a
// 1-point border. A click selects the display and deselects any account screen. Main thread
// only; the state must outlive the tile.
class DisplayTile : public Gtk::Button {
 public:
  DisplayTile(app::AppState& state, const core::DisplayInfo& display);

  // Shows the display as the state has it now.
  void refresh(const core::DisplayInfo& display);
  bool selected() const { return selected_; }
  const core::DisplayInfo& display() const { return display_; }
  // The accessible label ("Display 1: DELL U2720Q, Status: Aktiv").
  const std::string& accessibleLabel() const { return accessible_; }
  kit::StatusTag& tag() { return tag_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  app::AppState& state_;
  core::DisplayInfo display_;
  bool selected_ = false;
  std::string accessible_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box top_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Label number_;
  kit::StatusTag tag_;
  Gtk::Box spacer_;
  Gtk::Label screen_;
  Gtk::Label mode_;
};

}  // namespace ui::displays
