#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/StateParts.h"
#include "async/Clock.h"
#include "async/Published.h"
#include "async/Task.h"
#include "platform/UserDefaults.h"
#include "server/APIClient.h"

namespace app {

// The session with the server and the account's data: sign-in and sign-out, the account's
// screens, pages and page sequences, and the player address the server names. Main thread only.
class SessionState {
 public:
  enum class Auth { unknown, signedOut, signedIn, expired };

  static constexpr auto kSequenceInterval = std::chrono::seconds(20);

  SessionState(StateParts& parts, platform::UserDefaults& defaults);
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  async::Published<Auth> auth{Auth::unknown};
  async::Published<std::optional<server::Tenant>> tenant;
  async::Published<std::vector<server::RemoteDevice>> remoteDevices;
  async::Published<bool> remoteLoaded{false};
  async::Published<std::vector<server::RemotePage>> pages;
  async::Published<std::map<std::string, server::Sequence>> sequences;

  // Set by the state that owns it: make the players match the assignments, and the screen
  // whose sequence the window shows (the one selected, or that of the selected display).
  std::function<void()> syncPlayers;
  std::function<std::optional<std::string>()> shownScreen;

  async::Task<void> restoreSession();
  // None on success, else the failure's German description.
  async::Task<std::optional<std::string>> signIn(std::string email, std::string password);
  async::Task<std::optional<std::string>> signInWithToken(std::string token);
  void completeSignIn(const std::string& token, const server::Tenant& account);
  void signOut();
  // The session's token was rejected: the players go on.
  void expireSession();
  // Reloads the account's screens and pages; never throws.
  async::Task<void> refreshRemote();
  // Loads a screen's page sequence, at most every 20 s unless forced.
  async::Task<void> loadSequence(std::string id, bool force);
  // Asks the server for its sign-in configuration and takes its player address; until the
  // server has answered once, the remote timer asks again (a start while it was unreachable).
  async::Task<void> learnPlayBase();

  std::optional<server::RemoteDevice> remoteDevice(const core::Assignment& a) const;
  // The account's screens are loaded and this assignment's screen is not among them.
  bool isRemovedInAccount(const core::Assignment& a) const;

  const std::string& playBase() const { return playBase_; }
  // The server's sign-in configuration has answered once.
  bool playBaseAsked() const { return playBaseAsked_; }
  // Counts sign-ins and sign-outs: a result fetched for an earlier session is dropped.
  std::uint64_t generation() const { return session_; }

 private:
  StateParts& parts_;
  platform::UserDefaults& defaults_;
  std::string playBase_;
  bool playBaseAsked_ = false;
  std::uint64_t session_ = 0;
  std::map<std::string, async::MonoTime> sequenceAt_;
};

}  // namespace app
