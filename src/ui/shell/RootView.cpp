#include "ui/shell/RootView.h"

#include "ui/shell/AccountView.h"
#include "ui/shell/SignInView.h"
#include "ui/shell/UnlockView.h"

namespace ui::shell {

using Auth = app::AppState::Auth;

RootView::RootView(app::AppState& state) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), state_(state) {
  auth_ = state_.auth.subscribe([this](Auth) { pageSoon_.soon([this] { showPage(); }); });
  showPage();
}

void RootView::showPage() {
  Auth auth = state_.auth.get();
  // An expired session shows the sign-in form like a signed-out one.
  if (auth == Auth::expired) auth = Auth::signedOut;
  if (shown_ == auth) return;
  shown_ = auth;
  if (page_) remove(*page_);
  switch (auth) {
    case Auth::unknown: {
      auto line = std::make_unique<Gtk::Label>("Anmeldung wird geprüft …");
      line->get_style_context()->add_class("shell-secondary");
      page_ = std::move(line);
      break;
    }
    case Auth::signedIn:
      page_ = std::make_unique<AccountView>(state_);
      break;
    case Auth::signedOut:
    case Auth::expired:
      page_ = std::make_unique<SignInView>(state_);
      break;
  }
  pack_start(*page_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

std::unique_ptr<Gtk::Widget> makeUnlockView(app::AppState& state) {
  return std::make_unique<UnlockView>(
      UnlockActions{[&state](std::string pin) { return state.unlock(std::move(pin)); },
                    [&state] { return state.unlockBlocked(); },
                    [&state](async::Task<void> task) { state.own(std::move(task)); }});
}

}  // namespace ui::shell
