#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/DisplaysState.h"
#include "app/KioskState.h"
#include "app/ScreensState.h"
#include "app/SessionState.h"
#include "app/StateParts.h"
#include "async/Clock.h"
#include "async/Published.h"
#include "async/Task.h"
#include "core/SystemLoad.h"
#include "diagnostics/CheckRows.h"

namespace app {

// The system check: a run refreshes what it can, measures the server and the player host and
// publishes its rows; a row's fix is applied on request. Main thread only.
class ChecksState {
 public:
  // `env` (its desktop facts), the load sampler and `autostartOn` belong to the owner and
  // outlive this.
  ChecksState(StateParts& parts, SessionState& session, DisplaysState& displays,
              ScreensState& screens, KioskState& kiosk, const AppEnvironment& env,
              core::SystemLoad& systemLoad, async::Published<bool>& autostartOn);
  ChecksState(const ChecksState&) = delete;
  ChecksState& operator=(const ChecksState&) = delete;

  async::Published<std::vector<diagnostics::Check>> rows;
  async::Published<bool> checking{false};
  async::Published<std::optional<async::WallTime>> lastCheck;

  // Set by the owner: show a display's page, show the settings, switch the login item.
  std::function<void(const std::string& displayKey)> showDisplay;
  std::function<void()> showSettings;
  std::function<async::Task<void>(bool on)> setAutostart;

  // One run of the check: refreshes hardware, displays, account and load, measures the server
  // and the player host, and publishes its rows unless a newer run is under way. `checking`
  // stays true while any run is.
  async::Task<void> run();
  // Performs a row's fix; the fixes that change the players start a new run.
  void applyFix(const diagnostics::Check::Fix& fix);

 private:
  using Weak = std::weak_ptr<ChecksState*>;
  struct CheckRun;

  StateParts& parts_;
  SessionState& session_;
  DisplaysState& displays_;
  ScreensState& screens_;
  KioskState& kiosk_;
  const AppEnvironment& env_;
  core::SystemLoad& systemLoad_;
  async::Published<bool>& autostartOn_;
  ChecksState* self_ = this;
  Weak weak_;

  // Check runs under way, by their running number, and the number of the run shown.
  std::set<std::uint64_t> checkRuns_;
  std::uint64_t lastCheckRun_ = 0;
  std::uint64_t shownCheckRun_ = 0;
};

// A HEAD request to `address` with a time-out of 10 s: reachable for a status from 1 to 499,
// with the time to the answer; without an answer, not reachable with the reason. Throws only
// async::Cancelled.
async::Task<diagnostics::Reachability> probeReachability(std::string address);

}  // namespace app
