/*
 * Collects e-mail and password, hands them to the application state and shows the outcome.
 * submit() locks the form through sending_, and finished() unlocks it when the result arrives.
 * update() sets the button from that flag and also runs when the auth value changes, so an expired
 * session is explained in the same error line.
 */
#include "ui/shell/SignInView.h"

#include "ui/kit/Labels.h"

namespace ui::shell {

SignInView::SignInView(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      state_(state),
      title_("Anmelden"),
      hint_(
          "Melden Sie sich mit Ihrem QUORVEL-Konto an, um die Bildschirme dieses Rechners "
          "einzurichten."),
      server_("Server: " + state.serverBase()),
      email_("E-Mail-Adresse"),
      password_("Passwort", {.secure = true}),
      send_("Anmelden", kit::AppButton::Kind::lime) {
  set_border_width(32);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  set_size_request(380, -1);
  for (Gtk::Label* label : {&hint_, &server_}) {
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_max_width_chars(44);
    kit::setTone(*label, kit::TextTone::secondary);
  }
  kit::makeErrorLine(error_);
  // Only a hint for input methods such as on-screen keyboards; the text is not checked.
  email_.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(hint_, Gtk::PACK_SHRINK);
  pack_start(email_, Gtk::PACK_SHRINK);
  pack_start(password_, Gtk::PACK_SHRINK);
  pack_start(error_, Gtk::PACK_SHRINK);
  pack_start(send_, Gtk::PACK_SHRINK);
  pack_start(server_, Gtk::PACK_SHRINK);
  send_.set_halign(Gtk::ALIGN_FILL);
  // Enter in the first field moves on to the password; Enter there sends the form.
  email_.setOnSubmit([this] { password_.grab_focus(); });
  password_.setOnSubmit([this] { submit(); });
  send_.signal_clicked().connect([this] { submit(); });
  auth_ = state_.auth.subscribe([this](app::AppState::Auth) { update(); });
  update();
}

void SignInView::update() {
  // Only an empty line is filled, so a more specific message already shown is kept.
  if (state_.auth.get() == app::AppState::Auth::expired && error_.get_text().empty()) {
    error_.set_text("Ihre Anmeldung ist abgelaufen. Bitte melden Sie sich erneut an.");
  }
  send_.set_sensitive(!sending_);
}

void SignInView::submit() {
  // Enter in the password field gets here even while the button is disabled, so this check is what
  // prevents a second sign-in.
  if (sending_) return;
  std::string email = email_.get_text();
  std::string password = password_.get_text();
  // Checked before sending_ is set, so the early return leaves the form usable.
  if (email.empty() || password.empty()) {
    error_.set_text("Bitte geben Sie E-Mail-Adresse und Passwort ein.");
    return;
  }
  sending_ = true;
  error_.set_text("");
  update();
  // The state owns the sign-in, so leaving the view never cuts it short; its result reaches
  // the view only while the view exists.
  state_.own(kit::deliver(
      alive_.weak(), state_.signIn(std::move(email), std::move(password)),
      [](SignInView& view, std::optional<std::string> failure) { view.finished(failure); }));
}

void SignInView::finished(const std::optional<std::string>& failure) {
  sending_ = false;
  // A successful sign-in replaces this view from the main loop.
  if (failure) {
    // After a failure only the password has to be typed again; the e-mail stays. The message is
    // set before update() runs, which would otherwise find an empty line and could put the expiry
    // text there.
    password_.set_text("");
    error_.set_text(*failure);
  }
  update();
}

}  // namespace ui::shell
