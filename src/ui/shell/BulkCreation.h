#pragma once

#include "app/AppState.h"

namespace ui::shell {

// Creates a screen for every free display, strictly one after another, as a task the state
// owns, so it goes on when the wizard's assignment step is left.
class BulkCreation {
 public:
  explicit BulkCreation(app::AppState& state) : state_(state) {}

 private:
  app::AppState& state_;
};

}  // namespace ui::shell
