#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>

#include "app/AppEnvironment.h"
#include "app/AppState.h"
#include "app/StatusItem.h"
#include "app/UnlockPanel.h"
#include "async/Published.h"
#include "async/Spawn.h"
#include "async/Timer.h"
#include "platform/TerminationSignals.h"

namespace app {

// What the application shows and is built from. The views live above app/, so
// the program's entry makes them.
struct ShellViews {
  // The application's resources (fonts, icon, desktop entry).
  std::filesystem::path resources;
  // Fonts and styles, once at start-up before any window exists.
  std::function<void()> prepare;
  // The application state's environment, asked for once the display is open.
  std::function<AppEnvironment()> environment;
  // The main window's content.
  std::function<std::unique_ptr<Gtk::Widget>(AppState&)> root;
  // The unlock panel's PIN prompt.
  std::function<std::unique_ptr<Gtk::Widget>(AppState&)> unlock;
  // The status item's monochrome icon; none or without it the application's icon.
  std::function<std::optional<StatusIcon>()> statusIcon;
  // An address of the application's "quorvel-vt" scheme handed over by the desktop (the
  // browser sign-in's callback). Outside input: the receiver judges it.
  std::function<void(const std::string& uri)> opened;
};

// The desktop application "de.quorvel.Vistaro" and the owner of the one
// application state: one instance per user (a second launch hands over to the
// running one, which shows the main window, or in kiosk mode the unlock panel),
// the main menu, the main window, the unlock panel and the status item. Closing
// the last window never quits; quitting is refused while the kiosk is active.
// Main thread only.
class Application {
 public:
  static constexpr int kMainWidth = 1180;
  static constexpr int kMainHeight = 760;

  explicit Application(ShellViews views);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the application until it quits; the exit status. In a second launch it
  // returns as soon as the running instance has been told.
  int run(int argc, char** argv);
  // Whether this process ran as the instance (false for a launch that handed
  // over).
  bool ranAsInstance() const { return instance_; }
  // Whether the launch came from the autostart entry.
  bool launchedAtLogin() const { return launchedAtLogin_; }

  void openMainWindow();
  void closeMainWindow();
  void showUnlockPanel(bool shown);
  // The quit rule: refused in kiosk mode (the unlock panel comes instead).
  void quit();
  // Ends the run through the orderly path without the rule (termination
  // signals).
  void terminate();

  AppState* state() { return state_.get(); }

 private:
  void startup();
  void activate();
  void launch();
  void statusAction(const StatusMenuItem& item);
  void refreshStatusMenu();
  void unlockDismissed();
  void saveMainFrame();
  void about();

  ShellViews views_;
  Glib::RefPtr<Gtk::Application> application_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<Gtk::ApplicationWindow> mainWindow_;
  std::unique_ptr<Gtk::Widget> rootView_;
  std::unique_ptr<Gtk::Window> aboutDialog_;
  std::unique_ptr<UnlockPanel> unlockPanel_;
  std::unique_ptr<StatusItem> statusItem_;
  std::unique_ptr<platform::TerminationSignals> signals_;
  bool instance_ = false;
  bool launched_ = false;
  bool launchedAtLogin_ = false;
  std::optional<bool> unlockShown_;
  std::vector<async::Subscription> subscriptions_;
  async::WorkItem unlockSoon_;
  async::WorkItem statusSoon_;
};

}  // namespace app
