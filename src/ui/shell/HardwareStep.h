#pragma once

#include <memory>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/Panel.h"

namespace ui::shell {

// The wizard's hardware step: the title with "Erneut nach Displays suchen", a card with one
// row per attached display (number, manufacturer and name, the detail line), and the docks and
// adapters with the DisplayLink agent's state once a hardware snapshot exists. Follows the
// displays and the snapshot. Main thread only.
class HardwareStep : public Gtk::Box {
 public:
  explicit HardwareStep(app::AppState& state);

  // Parts (tests).
  kit::AppButton& rescanButton() { return rescan_; }
  Gtk::Box& displayCard() { return card_; }
  Gtk::Box& dockSection() { return docks_; }
  // The texts below the section's head (tests).
  Gtk::Box* dockBody() { return dockBody_.get(); }

 private:
  void updateDisplays();
  void updateDocks();

  app::AppState& state_;
  kit::AppButton rescan_;
  kit::Panel card_{0};
  Gtk::Box docks_{Gtk::ORIENTATION_VERTICAL, 8};
  std::vector<std::unique_ptr<Gtk::Widget>> rows_;
  std::unique_ptr<Gtk::Box> dockBody_;
  kit::Rebuild displaysRebuild_;
  kit::Rebuild docksRebuild_;
};

}  // namespace ui::shell
