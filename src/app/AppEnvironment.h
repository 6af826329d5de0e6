#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KioskControl.h"
#include "async/Task.h"
#include "core/DisplayService.h"
#include "core/DisplayWatcher.h"
#include "core/HardwareSnapshot.h"
#include "core/IdentifyOverlay.h"
#include "core/Log.h"
#include "models3d/PhotogrammetryEngine.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "playback/LocalVideos.h"
#include "playback/PlayerWindow.h"
#include "server/APIClient.h"

namespace app {

// What the application state is built from: the process-wide services, the desktop's parts
// and the program's settings. `desktopEnvironment` gives the program's own; tests put their
// stand-ins in place of the desktop parts. Everything referenced must outlive the state.
struct AppEnvironment {
  core::Log* log = nullptr;
  platform::UserDefaults* defaults = nullptr;
  std::shared_ptr<platform::SecretStore> secrets;
  std::filesystem::path folder;  // the application folder
  playback::LocalVideos* videos = nullptr;

  // How the player windows are made, and what keeps the displays awake while they run.
  playback::PlayerEnvironment player;
  std::function<std::shared_ptr<void>()> keepDisplaysAwake;
  bool watchNetwork = true;

  // The displays present now, each with its screen object.
  std::function<std::vector<core::DisplayService::Found>(
      const std::optional<core::HardwareSnapshot>&)>
      scanDisplays;
  core::DisplayWatcher::Source displayNotices = core::DisplayWatcher::Source::system;
  // None when the device tree could not be read.
  std::function<async::Task<std::optional<core::HardwareSnapshot>>()> hardwareSnapshot;
  std::filesystem::path loadRoot = "/";  // where the load sampler reads /proc and /sys

  // The desktop shell's parts: the kiosk controller, the identify cards, the login item and
  // the system browser. A missing closure does nothing (the login item then reads as off).
  std::unique_ptr<KioskControl> kiosk;
  core::IdentifyOverlay::CardMaker identifyCard;
  std::function<bool()> autostartEnabled;
  // Switches the login item; the error's text, or none on success.
  std::function<std::optional<std::string>(bool on)> setAutostart;
  std::function<void(const std::string& address)> openAddress;
  // The system check's desktop facts, asked on a worker: the user the display manager logs in
  // automatically; whether a desktop entry (a settings panel) is installed. Opening one.
  std::function<std::optional<std::string>()> autoLoginUser;
  std::function<bool(const std::string& desktopID)> hasApplication;
  std::function<void(const std::string& desktopID)> openApplication;

  std::unique_ptr<models3d::PhotogrammetryCore::PhotogrammetryEngine> modelEngine;
  server::APIClientOptions api;
  std::optional<std::string> version;  // the short version; "?" in the log when none
};

// The program's environment on this desktop: the shared log, the user defaults, the Secret
// Service keyring, the shared local videos, GTK player windows with WebKitGTK, the display
// scan of GDK and XRandR, the hardware probe and the COLMAP engine. The desktop shell adds
// its kiosk controller, identify cards, login item and browser.
AppEnvironment desktopEnvironment();

}  // namespace app
