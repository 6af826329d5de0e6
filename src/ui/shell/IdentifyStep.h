#pragma once

#include <gtkmm/box.h>

#include "app/AppState.h"
#include "ui/displays/ArrangementView.h"
#include "ui/kit/AppButton.h"

namespace ui::shell {

// The wizard's identify step: the title with "Displaynummern anzeigen" (each attached display
// shows its number for a moment), the displays in their arrangement, 320 high, and where to
// change the order. Main thread only.
class IdentifyStep : public Gtk::Box {
 public:
  static constexpr int kArrangementHeight = 320;

  explicit IdentifyStep(app::AppState& state);

  // Parts (tests).
  kit::AppButton& identifyButton() { return identify_; }
  displays::ArrangementView& arrangement() { return arrangement_; }

 private:
  app::AppState& state_;
  kit::AppButton identify_;
  displays::ArrangementView arrangement_;
};

}  // namespace ui::shell
