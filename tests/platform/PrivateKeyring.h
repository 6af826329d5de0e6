#pragma once

#include <filesystem>

#include <gio/gio.h>

#include "async/GObjectPtr.h"

namespace testsupport {

// A Secret Service of its own for one test process: a private D-Bus session daemon (without
// service activation, so nothing else answers) and gnome-keyring-daemon on it with an
// unlocked login keyring in a temporary folder. Points this process's session bus at it, so
// it must be made before anything in the process uses the session bus. Throws
// std::runtime_error with the reason when either daemon cannot start.
class PrivateKeyring {
 public:
  PrivateKeyring();
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Ends the keyring daemon and starts a new one on the same keyring files, as after a crash
  // or a restart of the user service; returns when the new one is ready.
  void restart();
  // Stops the daemon (SIGSTOP): it keeps its bus name but answers nothing until `resume`. Both
  // return once every thread of the daemon is stopped, or running again.
  void pause();
  void resume();

 private:
  void startKeyring();
  void stop();

  std::filesystem::path dir_;
  async::GObjectPtr<GSubprocess> bus_;
  async::GObjectPtr<GSubprocess> keyring_;
};

}  // namespace testsupport
