#include "ui/shell/Pages.h"

#include <gtkmm/box.h>

#include "ui/diagnostics/DiagnosticsView.h"
#include "ui/shell/AccountView.h"
#include "ui/shell/MainView.h"
#include "ui/shell/SettingsView.h"

namespace ui::shell {

using Auth = app::AppState::Auth;
using Route = app::AppState::Route;

RootContent rootContent(Auth auth, bool setupDone) {
  if (auth == Auth::unknown) return RootContent::empty;
  return setupDone ? RootContent::main : RootContent::wizard;
}

std::optional<Glib::ustring> sessionNotice(Auth auth) {
  switch (auth) {
    case Auth::expired:
      return Glib::ustring("Ihre Sitzung ist abgelaufen. Die Player laufen weiter.");
    case Auth::signedOut:
      return Glib::ustring("Nicht angemeldet. Aktive Player laufen weiter.");
    case Auth::signedIn:
    case Auth::unknown:
      break;
  }
  return std::nullopt;
}

// Only the settings slot depends on the session.
PageKey pageKey(Route route, Auth auth) {
  return {route, route == Route::settings && auth == Auth::signedIn};
}

// Until its own page exists, the displays route shows the interim account view.
std::unique_ptr<Gtk::Widget> makePage(app::AppState& state, PageKey key) {
  switch (key.route) {
    case Route::displays:
      return std::make_unique<AccountView>(state);
    case Route::settings:
      return std::make_unique<SettingsView>(state);
    case Route::diagnostics:
      return std::make_unique<diagnostics::DiagnosticsView>(state);
  }
  return std::make_unique<Gtk::Box>();
}

// Until the setup wizard exists, the main view stands in for it.
std::unique_ptr<Gtk::Widget> makeSetupWizard(app::AppState& state) {
  return std::make_unique<MainView>(state);
}

}  // namespace ui::shell
