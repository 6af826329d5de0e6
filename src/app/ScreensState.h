#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/DisplaysState.h"
#include "app/SessionState.h"
#include "app/StateParts.h"
#include "async/Published.h"
#include "async/Task.h"
#include "core/AppConfig.h"
#include "core/DisplayInfo.h"
#include "server/APIClient.h"

namespace app {

// The account's screens on this computer: the lists the displays page offers, and the
// operations that create, take over, move, switch, rename and remove a screen's assignment.
// A failure goes to the owner's notice. Main thread only.
class ScreensState {
 public:
  // `notice` and `env` (its browser) belong to the owner and outlive this.
  ScreensState(StateParts& parts, SessionState& session, DisplaysState& displays,
               async::Published<std::optional<std::string>>& notice, const AppEnvironment& env);
  ScreensState(const ScreensState&) = delete;
  ScreensState& operator=(const ScreensState&) = delete;

  // An operation that must not overlap another (create, take over, remove) is under way.
  async::Published<bool> busy{false};

  void openInAccount(const std::string& id);
  std::vector<server::RemoteDevice> otherScreens() const;
  // The account screens, in their order, that no assignment uses and no other player plays.
  std::vector<server::RemoteDevice> takeoverCandidates() const;
  std::vector<core::Assignment> detachedAssignments() const;
  async::Task<void> createScreen(core::DisplayInfo display, std::string name);
  async::Task<void> takeOver(std::string id, core::DisplayInfo display);
  void moveAssignment(const std::string& deviceID, const core::DisplayInfo& target);
  void setEnabled(bool enabled, const std::string& deviceID);
  void setPlayback(const std::string& mode, const std::string& deviceID);
  async::Task<void> renameScreen(std::string deviceID, std::string name);
  async::Task<void> deleteScreen(std::string deviceID);
  // A failure of an account operation: its text in the notice and the log; a rejected token
  // also expires the session.
  void reportError(const std::exception& error);
  void reportError(std::exception_ptr error);

 private:
  using Weak = std::weak_ptr<ScreensState*>;
  // Changes the assignment of the screen, saves and syncs the players; false when there is none.
  bool changeAssignment(const std::string& deviceID,
                        const std::function<void(core::Assignment&)>& change);
  bool hasAssignment(const std::string& deviceID) const;

  StateParts& parts_;
  SessionState& session_;
  DisplaysState& displays_;
  async::Published<std::optional<std::string>>& notice_;
  const AppEnvironment& env_;
  ScreensState* self_ = this;
  Weak weak_;
};

}  // namespace app
