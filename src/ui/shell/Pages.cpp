/*
 * Turns the state's sign-in, setup flag and route into what the window shows: two functions only
 * decide, and two build widgets that the caller owns. None of them keeps anything between calls,
 * so whoever calls must remember what is already on screen.
 */
#include "ui/shell/Pages.h"

#include <gtkmm/box.h>

#include "ui/diagnostics/DiagnosticsView.h"
#include "ui/displays/DisplaysView.h"
#include "ui/models3d/ModelSettings.h"
#include "ui/shell/SettingsView.h"
#include "ui/shell/SetupWizard.h"
#include "ui/shell/WizardFlow.h"

namespace ui::shell {

using Auth = app::AppState::Auth;
using Route = app::AppState::Route;

RootContent rootContent(Auth auth, bool setupDone) {
  // Comes before the setup flag, so neither the wizard nor the main view flashes up while the
  // session is still unknown.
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

std::unique_ptr<Gtk::Widget> makePage(app::AppState& state, Route route) {
  switch (route) {
    case Route::displays:
      return std::make_unique<displays::DisplaysView>(state);
    case Route::settings: {
      auto view = std::make_unique<SettingsView>(state);
      // Managed, so the slot owns the model section and it goes when the settings page does.
      view->modelSlot().pack_start(*Gtk::make_managed<models3d::ModelSettings>(state),
                                   Gtk::PACK_SHRINK);
      return view;
    }
    case Route::diagnostics:
      return std::make_unique<diagnostics::DiagnosticsView>(state);
  }
  // Reached only by a value outside the enum; callers can use the result without a null check.
  return std::make_unique<Gtk::Box>();
}

std::unique_ptr<Gtk::Widget> makeSetupWizard(app::AppState& state) {
  return std::make_unique<SetupWizard>(state, wizard::stepTitles());
}

}  // namespace ui::shell
