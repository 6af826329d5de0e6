#include "ui/shell/BulkCreation.h"

#include <algorithm>

namespace ui::shell {

namespace {

// Clears the run's flag on every way out, cancellation included.
struct ClearOnExit {
  std::shared_ptr<bool> flag;
  ~ClearOnExit() { *flag = false; }
};

}  // namespace

BulkCreation::BulkCreation(app::AppState& state) : state_(state) {}

void BulkCreation::start(std::vector<core::DisplayInfo> displays) {
  if (*running_ || displays.empty()) return;
  *running_ = true;
  state_.own(run(state_, std::move(displays), running_));
}

async::Task<void> BulkCreation::run(app::AppState& state, std::vector<core::DisplayInfo> displays,
                                    std::shared_ptr<bool> running) {
  ClearOnExit clear{std::move(running)};
  for (const auto& taken : displays) {
    // The list is the one of the press: a display may have gone or got a screen since (a
    // take-over, a creation on the displays page); a second screen would replace that one.
    const auto& now = state.displays().list.get();
    auto present =
        std::find_if(now.begin(), now.end(), [&](const auto& d) { return d.key == taken.key; });
    if (present == now.end() || state.displays().assignment(taken.key)) continue;
    co_await state.screens().createScreen(*present, "");
  }
}

}  // namespace ui::shell
