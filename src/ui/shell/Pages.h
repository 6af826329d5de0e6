#pragma once

// ui/shell: the management window's views: root view, main view and its pages' slots, the
// sign-in, the account, the settings page, the PIN prompt and unlock view, and the setup
// wizard. GTK and gtkmm; includes the other ui/ folders (it hosts their pages), app/ and lower.

#include <memory>
#include <optional>

#include <glibmm/ustring.h>
#include <gtkmm/widget.h>

#include "app/AppState.h"

namespace ui::shell {

// What the root view shows below its notice row.
enum class RootContent { empty, wizard, main };
// Nothing while the session is being checked, then the main view once setup is done, else the
// setup wizard.
RootContent rootContent(app::AppState::Auth auth, bool setupDone);

// The main view's warning above its page while nobody is signed in; none otherwise.
std::optional<Glib::ustring> sessionNotice(app::AppState::Auth auth);

// The page shown for a route, made afresh: the main view builds it on each change of route
// only; a page follows the session (sign-in, sign-out, expiry) in place.
std::unique_ptr<Gtk::Widget> makePage(app::AppState& state, app::AppState::Route route);
// The first-run wizard.
std::unique_ptr<Gtk::Widget> makeSetupWizard(app::AppState& state);

}  // namespace ui::shell
