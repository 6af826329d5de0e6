#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>

#include "app/StatusItem.h"
#include "app/UnlockPanel.h"
#include "platform/TerminationSignals.h"

namespace app {

// The views the application shows. They live above app/, so the program's entry makes them.
struct ShellViews {
  // The application's resources (fonts, icon, desktop entry).
  std::filesystem::path resources;
  // Fonts and styles, once at start-up before any window exists.
  std::function<void()> prepare;
  // The main window's content.
  std::function<std::unique_ptr<Gtk::Widget>()> root;
  // The unlock panel's PIN prompt.
  std::function<std::unique_ptr<Gtk::Widget>()> unlock;
};

// The desktop application "de.quorvel.Vistaro": one instance per user (a second launch hands
// over to the running one, which shows the main window, or in kiosk mode the unlock panel),
// the main menu, the main window, the unlock panel and the status item. Closing the last
// window never quits. Main thread only.
class Application {
 public:
  static constexpr int kMainWidth = 1180;
  static constexpr int kMainHeight = 760;

  explicit Application(ShellViews views);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the application until it quits; the exit status. In a second launch it returns as
  // soon as the running instance has been told.
  int run(int argc, char** argv);
  // Whether this process ran as the instance (false for a launch that handed over).
  bool ranAsInstance() const { return instance_; }
  // Whether the launch came from the autostart entry.
  bool launchedAtLogin() const { return launchedAtLogin_; }

  void openMainWindow();
  void closeMainWindow();
  void showUnlockPanel(bool shown);
  // The answer to the hot key, to a second launch and to a refused quit.
  void showManager();
  // The quit rule: refused in kiosk mode (the unlock panel comes instead).
  void quit();
  // Ends the run through the orderly path without the rule (termination signals).
  void terminate();

  Gtk::Application& gtk() { return *application_.operator->(); }
  Gtk::Window* mainWindow() { return mainWindow_.get(); }
  UnlockPanel* unlockPanel() { return unlockPanel_.get(); }
  StatusItem* statusItem() { return statusItem_.get(); }

  // Chosen status menu items go here (the application state answers them).
  std::function<void(const StatusMenuItem&)> onStatusAction;
  // Whether the kiosk is active now (quit rule, reopening).
  std::function<bool()> kioskActive;
  // Called once the launch is done: the state starts; the result says whether the main window
  // opens (see opensMainWindowAtLaunch).
  std::function<bool()> onLaunch;
  // Called before the run ends: closes the players.
  std::function<void()> onTerminate;
  // The state's answer to the hot key, a second launch and a refused quit; without it the
  // main window opens.
  std::function<void()> onShowManager;
  // The unlock panel was closed without unlocking.
  std::function<void()> onUnlockDismissed;

 private:
  void startup();
  void activate();
  void saveMainFrame();
  void about();

  ShellViews views_;
  Glib::RefPtr<Gtk::Application> application_;
  std::unique_ptr<Gtk::ApplicationWindow> mainWindow_;
  std::unique_ptr<Gtk::Widget> rootView_;
  std::unique_ptr<Gtk::Window> aboutDialog_;
  std::unique_ptr<UnlockPanel> unlockPanel_;
  std::unique_ptr<StatusItem> statusItem_;
  std::unique_ptr<platform::TerminationSignals> signals_;
  bool instance_ = false;
  bool launched_ = false;
  bool launchedAtLogin_ = false;
};

}  // namespace app
