#pragma once

#include <memory>
#include <optional>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/Layout.h"
#include "ui/kit/Panel.h"
#include "ui/shell/LoginForm.h"

namespace ui::shell {

// The wizard's first step, at most 400 wide and centred in an area at least 560 high: the title
// and, while signed in, a card with "Angemeldet: " and the e-mail and "Abmelden"; otherwise the
// sign-in form. A sign-out brings a fresh form. Follows the session. Main thread only.
class SignInStep : public Gtk::Box {
 public:
  static constexpr int kMaxWidth = 400;
  static constexpr int kMinHeight = 560;

  explicit SignInStep(app::AppState& state);

  // Parts (tests).
  LoginForm* loginForm() { return login_.get(); }
  Gtk::Label* signedInLine() { return signedIn_ ? &line_ : nullptr; }
  kit::AppButton& signOutButton() { return signOut_; }

 private:
  void update();

  app::AppState& state_;
  kit::MaxWidthBin bin_{kMaxWidth};
  Gtk::Box stack_{Gtk::ORIENTATION_VERTICAL, 12};
  kit::Panel panel_{16};
  Gtk::Box panelRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label line_;
  kit::AppButton signOut_;
  std::unique_ptr<LoginForm> login_;
  std::optional<bool> shownSignedIn_;
  bool signedIn_ = false;
  kit::Rebuild rebuild_;
};

}  // namespace ui::shell
