#pragma once

#include <memory>
#include <vector>

#include "app/AppState.h"
#include "core/DisplayInfo.h"

namespace ui::shell {

// Creates a screen for every free display, strictly one after another, as a task the state
// owns, so it goes on when the wizard's assignment step is left, and also when the wizard
// itself goes. Each display gets its turn even when an earlier creation failed; a display
// unplugged or given a screen meanwhile is skipped. Main thread only; the state must outlive
// the object.
class BulkCreation {
 public:
  explicit BulkCreation(app::AppState& state);

  // Starts a run over `displays` (the free displays at the press), with empty names; nothing
  // while a run is under way.
  void start(std::vector<core::DisplayInfo> displays);
  bool running() const { return *running_; }

 private:
  static async::Task<void> run(app::AppState& state, std::vector<core::DisplayInfo> displays,
                               std::shared_ptr<bool> running);

  app::AppState& state_;
  // Shared with the run, which clears it at its end even after this object is gone.
  std::shared_ptr<bool> running_ = std::make_shared<bool>(false);
};

}  // namespace ui::shell
