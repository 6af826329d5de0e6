/*
 * Runs the desktop shell around one AppState: GTK's startup prepares the process, the first
 * activation builds the state, the status item and the subscriptions, and later activations show
 * the manager. Changes in the state come back through subscriptions that refresh the status menu
 * and the unlock panel, while menu actions go the other way, into the state. The main window is
 * built on first use and closing it only hides it, with its frame saved for the next run. The
 * state has to outlive the views made from it, and its window callbacks have to be set before it
 * starts.
 */
#include "app/Application.h"

#include <charconv>
#include <sstream>

#include <gtkmm/aboutdialog.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/settings.h>

#include "app/MainMenu.h"
#include "app/MainWindowDecision.h"
#include "app/StatusMenuState.h"
#include "core/Keychain.h"
#include "platform/AppPaths.h"
#include "platform/AutostartEntry.h"
#include "platform/BuildConfig.h"
#include "platform/DesktopEntry.h"
#include "platform/UserDefaults.h"

namespace app {
namespace {

// The main window's frame "x,y,width,height" in the user defaults, so it comes
// back where the user left it.
constexpr const char* kFrameKey = "mainWindowFrame";

struct Frame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Accepts exactly four whole numbers joined by single commas, with nothing after them.
// "-20,40,1200,800" gives a frame, since positions may be negative; "0,0,199,800" is refused for
// its width, as is a number too large for an int. After a refusal the window opens centred at its
// default size.
std::optional<Frame> savedFrame() {
  auto text = platform::UserDefaults::standard().string(kFrameKey);
  if (!text) return std::nullopt;
  int values[4] = {};
  const char* at = text->data();
  const char* end = at + text->size();
  for (int i = 0; i < 4; ++i) {
    auto [next, error] = std::from_chars(at, end, values[i]);
    if (error != std::errc()) return std::nullopt;
    at = next;
    if (i < 3) {
      if (at == end || *at != ',') return std::nullopt;
      ++at;
    }
  }
  if (at != end || values[2] < 200 || values[3] < 150) return std::nullopt;
  return Frame{values[0], values[1], values[2], values[3]};
}

}  // namespace

Application::Application(ShellViews views)
    : views_(std::move(views)),
      application_(Gtk::Application::create(platform::kAppId, Gio::APPLICATION_HANDLES_OPEN)) {
  // GLib wants the long option name without its two leading dashes.
  const std::string loginOption = std::string(platform::kLoginLaunchOption).substr(2);
  application_->add_main_option_entry(Gio::Application::OPTION_TYPE_BOOL, loginOption, '\0',
                                      "Beim Anmelden gestartet (Autostart)");
  application_->signal_handle_local_options().connect(
      [this, loginOption](const Glib::RefPtr<Glib::VariantDict>& options) {
        launchedAtLogin_ = options->contains(loginOption);
        // A negative result lets GLib carry on with the normal launch; zero or more would end the
        // process with that exit status.
        return -1;
      },
      false);
  application_->signal_startup().connect([this] { startup(); });
  application_->signal_activate().connect([this] { activate(); });
  // An address of the application's scheme arrives like a second launch, and goes to the
  // views (the browser sign-in waits for it). Its text is never logged.
  application_->signal_open().connect(
      [this](const Gio::Application::type_vec_files& files, const Glib::ustring&) {
        // GTK sends open instead of activate, so a program started by an address has to launch
        // here first; the state then exists before the views get the address.
        activate();
        if (!views_.opened) return;
        for (const auto& file : files) {
          if (file) views_.opened(file->get_uri());
        }
      });
  application_->signal_shutdown().connect([this] {
    // After terminate() the window is already hidden and this saves nothing; it counts when the
    // run ends another way.
    saveMainFrame();
    // Every player window closes before the run ends.
    if (state_) state_->players().applyTargets({}, {});
  });
}

Application::~Application() {
  // The subscriptions go first because their callbacks use the status item without a check. The
  // state goes last because the root view and the unlock panel were built from a reference to it.
  subscriptions_.clear();
  aboutDialog_.reset();
  unlockPanel_.reset();
  statusItem_.reset();
  if (mainWindow_) mainWindow_->remove();
  rootView_.reset();
  mainWindow_.reset();
  state_.reset();
}

int Application::run(int argc, char** argv) { return application_->run(argc, argv); }

void Application::startup() {
  // Startup is emitted only in the primary instance. A second launch that merely hands over its
  // request leaves this false, and terminate() then does nothing.
  instance_ = true;
  // Closing the last window never quits: the status item and the players stay.
  application_->hold();
  signals_ = std::make_unique<platform::TerminationSignals>([this] { terminate(); });
  Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = true;
  if (!views_.resources.empty()) {
    Gtk::IconTheme::get_default()->append_search_path(views_.resources.string());
    if (platform::installDesktopEntry(views_.resources, platform::executablePath())) {
      // The browser hands the sign-in's callback address to this program.
      platform::claimCallbackScheme();
    }
  }
  Gtk::Window::set_default_icon_name(platform::kAppId);
  if (views_.prepare) views_.prepare();
  installMainMenu(*application_.operator->(),
                  {[this] { about(); }, [this] { closeMainWindow(); }, [this] { quit(); }});
}

void Application::activate() {
  if (!launched_) {
    // Set before launch(), so an activation arriving during the launch cannot build a second
    // state.
    launched_ = true;
    launch();
    return;
  }
  // A second launch, or an address of the application's scheme.
  if (state_) state_->showManager();
}

void Application::launch() {
  state_ =
      std::make_unique<AppState>(views_.environment ? views_.environment() : desktopEnvironment());
  AppState& state = *state_;
  // Set before start(), because showManager() opens no window while this callback is empty.
  state.openMainWindow = [this] { openMainWindow(); };
  state.closeMainWindow = [this] { closeMainWindow(); };
  // The panel follows the wish from the main loop, after the change that set it
  // completed.
  subscriptions_.push_back(state.kiosk().showUnlock.subscribe([this](bool shown) {
    if (unlockShown_ == shown) return;
    unlockShown_ = shown;
    unlockSoon_.soon([this, shown] { showUnlockPanel(shown); });
  }));
  StatusIcon icon{views_.resources, platform::kAppId};
  if (views_.statusIcon) icon = views_.statusIcon().value_or(icon);
  statusItem_ =
      std::make_unique<StatusItem>(icon, [this](const auto& item) { statusAction(item); });
  auto changed = [this](const auto&) { refreshStatusMenu(); };
  subscriptions_.push_back(state.config.subscribe(changed));
  subscriptions_.push_back(state.displays().list.subscribe(changed));
  subscriptions_.push_back(state.displays().playerStatuses.subscribe(changed));
  subscriptions_.push_back(state.session().remoteDevices.subscribe(changed));
  subscriptions_.push_back(state.session().remoteLoaded.subscribe(changed));
  subscriptions_.push_back(state.kiosk().pinStored.subscribe(changed));
  // While the kiosk is active the status item is hidden.
  subscriptions_.push_back(
      state.kiosk().active.subscribe([this](bool active) { statusItem_->setVisible(!active); }));
  // Fills the menu once, without waiting for a first change.
  refreshStatusMenu();

  state.start();

  const auto& config = state.config.get();
  // The PIN is first assumed to be stored. If the window opens even so, or stays closed even
  // without a PIN, the keyring need not be asked; only when the answer depends on the PIN does the
  // task below read it.
  LaunchFacts facts{launchedAtLogin_, config.setupDone, config.kioskEnabled, true,
                    !config.assignments.empty()};
  if (opensMainWindowAtLaunch(facts)) {
    openMainWindow();
    return;
  }
  facts.adminPINStored = false;
  if (!opensMainWindowAtLaunch(facts)) return;
  // Only a stored admin PIN keeps the window closed; the keyring answers
  // asynchronously.
  state.own([](AppState* owner) -> async::Task<void> {
    // The state comes in as a parameter, not a capture: parameters are kept in the coroutine's
    // frame, while captures would vanish with the temporary lambda at the first suspension.
    auto pin = co_await owner->keychain().read(core::Keychain::kAdminPIN);
    if (!pin && owner->openMainWindow) owner->openMainWindow();
  }(&state));
}

void Application::refreshStatusMenu() {
  // The menu input is taken when the deferred call runs, so it reflects the state at that time
  // rather than the value that triggered it.
  statusSoon_.soon([this] { statusItem_->update(statusMenu(statusMenuInput(*state_))); });
}

void Application::statusAction(const StatusMenuItem& item) {
  if (!state_) return;
  AppState& state = *state_;
  switch (item.action) {
    case StatusAction::none:
      break;
    case StatusAction::selectDisplay:
      // Selection and route are set before the window opens, so a newly built root view already
      // starts on the right page.
      state.displays().selectedDisplayKey.set(item.displayKey);
      state.route.set(AppState::Route::displays);
      openMainWindow();
      break;
    case StatusAction::openManager:
      state.route.set(AppState::Route::displays);
      openMainWindow();
      break;
    case StatusAction::reloadAll:
      state.players().reloadAll("manuell");
      break;
    case StatusAction::identify:
      state.displays().identify(std::nullopt);
      break;
    case StatusAction::openDiagnostics:
      state.route.set(AppState::Route::diagnostics);
      openMainWindow();
      state.own(state.checks().run());
      break;
    case StatusAction::startKiosk:
      state.own(state.kiosk().start());
      break;
    case StatusAction::quit:
      // Goes through quit() and not terminate(), so the menu cannot end an active kiosk.
      quit();
      break;
  }
}

void Application::openMainWindow() {
  if (!mainWindow_) {
    mainWindow_ = std::make_unique<Gtk::ApplicationWindow>();
    mainWindow_->set_title("QUORVEL Vistaro");
    mainWindow_->set_name("main-window");
    mainWindow_->set_default_size(kMainWidth, kMainHeight);
    mainWindow_->set_show_menubar(true);
    if (auto frame = savedFrame()) {
      // The saved size replaces the default one set above, and the position is restored instead of
      // centring.
      mainWindow_->move(frame->x, frame->y);
      mainWindow_->set_default_size(frame->width, frame->height);
    } else {
      mainWindow_->set_position(Gtk::WIN_POS_CENTER);
    }
    // Closing only orders the window out; it is kept for the next opening.
    mainWindow_->signal_delete_event().connect([this](GdkEventAny*) {
      closeMainWindow();
      // True stops GTK's default handler, which would destroy the window.
      return true;
    });
    if (views_.root && state_) {
      rootView_ = views_.root(*state_);
      if (rootView_) mainWindow_->add(*rootView_);
    }
    // Added through GTK itself: gtkmm's own add_window drops a window from the application
    // when it is hidden, and with it the window's shortcuts and the "Fenster" menu.
    gtk_application_add_window(application_->gobj(), GTK_WINDOW(mainWindow_->gobj()));
    mainWindow_->show_all();
  }
  // Also brings back a window hidden earlier, with its root view as it was left.
  mainWindow_->present();
}

void Application::closeMainWindow() {
  if (!mainWindow_ || !mainWindow_->get_visible()) return;
  saveMainFrame();
  mainWindow_->hide();
}

void Application::saveMainFrame() {
  // A hidden window has no dependable position, so the frame saved when it was closed stays in
  // place.
  if (!mainWindow_ || !mainWindow_->get_visible()) return;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  mainWindow_->get_position(x, y);
  mainWindow_->get_size(width, height);
  std::ostringstream text;
  text << x << ',' << y << ',' << width << ',' << height;
  platform::UserDefaults::standard().set(kFrameKey, text.str());
}

void Application::showUnlockPanel(bool shown) {
  if (!shown) {
    // The panel is destroyed, not hidden, so the next request builds a fresh one from the views.
    unlockPanel_.reset();
    return;
  }
  if (!unlockPanel_) {
    if (!views_.unlock || !state_) return;
    unlockPanel_ =
        std::make_unique<UnlockPanel>(views_.unlock(*state_), [this] { unlockDismissed(); });
  }
  unlockPanel_->show();
}

void Application::unlockDismissed() {
  // The panel itself calls this, so it is not destroyed here; the kiosk is told, and the panel
  // follows showUnlock.
  if (state_) state_->kiosk().dismissUnlock();
}

void Application::quit() {
  if (state_ && state_->kiosk().active.get()) {
    // With the kiosk active, showManager() asks for the unlock panel, and the program keeps
    // running.
    state_->showManager();
    return;
  }
  terminate();
}

// Termination signals come straight here, past the kiosk check in quit().
void Application::terminate() {
  if (!instance_) return;
  // The frame is read while the window is still on the screen.
  saveMainFrame();
  // Gives back the hold() taken in startup().
  application_->release();
  for (Gtk::Window* window : application_->get_windows()) window->hide();
  application_->quit();
}

void Application::about() {
  if (!aboutDialog_) {
    auto dialog = std::make_unique<Gtk::AboutDialog>();
    dialog->set_program_name("QUORVEL Vistaro");
    dialog->set_version(platform::build::kVersion);
    dialog->set_logo_icon_name(platform::kAppId);
    dialog->set_comments("Signage-Player und Render-Rechner für QUORVEL");
    // A response only hides the dialog, which is kept for reuse. The raw pointer stays valid
    // because the handler belongs to the dialog, and moving the unique_ptr does not move the
    // object.
    dialog->signal_response().connect([raw = dialog.get()](int) { raw->hide(); });
    aboutDialog_ = std::move(dialog);
  }
  // A hidden main window is not used as parent, so the dialog can also appear alone.
  if (mainWindow_ && mainWindow_->get_visible()) aboutDialog_->set_transient_for(*mainWindow_);
  aboutDialog_->present();
}

}  // namespace app
