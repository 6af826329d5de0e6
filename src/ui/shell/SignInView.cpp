#include "ui/shell/SignInView.h"

#include "ui/shell/ShellStyle.h"

namespace ui::shell {

SignInView::SignInView(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      state_(state),
      title_("Anmelden"),
      hint_(
          "Melden Sie sich mit Ihrem QUORVEL-Konto an, um die Bildschirme dieses Rechners "
          "einzurichten."),
      server_("Server: " + state.serverBase()),
      send_("Anmelden") {
  set_border_width(32);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  set_size_request(380, -1);
  title_.get_style_context()->add_class("shell-title");
  for (Gtk::Label* label : {&title_, &hint_, &server_}) {
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_max_width_chars(44);
  }
  hint_.get_style_context()->add_class("shell-secondary");
  server_.get_style_context()->add_class("shell-secondary");
  makeErrorLine(error_);
  email_.set_placeholder_text("E-Mail-Adresse");
  email_.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  password_.set_placeholder_text("Passwort");
  password_.set_visibility(false);
  password_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  send_.get_style_context()->add_class("suggested-action");
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(hint_, Gtk::PACK_SHRINK);
  pack_start(email_, Gtk::PACK_SHRINK);
  pack_start(password_, Gtk::PACK_SHRINK);
  pack_start(error_, Gtk::PACK_SHRINK);
  pack_start(send_, Gtk::PACK_SHRINK);
  pack_start(server_, Gtk::PACK_SHRINK);
  email_.signal_activate().connect([this] { password_.grab_focus(); });
  password_.signal_activate().connect([this] { submit(); });
  send_.signal_clicked().connect([this] { submit(); });
  auth_ = state_.auth.subscribe([this](app::AppState::Auth) { update(); });
  update();
}

void SignInView::update() {
  if (state_.auth.get() == app::AppState::Auth::expired && error_.get_text().empty()) {
    error_.set_text("Ihre Anmeldung ist abgelaufen. Bitte melden Sie sich erneut an.");
  }
  send_.set_sensitive(!sending_);
}

void SignInView::submit() {
  if (sending_) return;
  std::string email = email_.get_text();
  std::string password = password_.get_text();
  if (email.empty() || password.empty()) {
    error_.set_text("Bitte geben Sie E-Mail-Adresse und Passwort ein.");
    return;
  }
  sending_ = true;
  error_.set_text("");
  update();
  state_.own(signIn(&state_, std::move(email), std::move(password), alive_));
}

async::Task<void> SignInView::signIn(app::AppState* state, std::string email, std::string password,
                                     std::weak_ptr<SignInView*> view) {
  auto failure = co_await state->signIn(std::move(email), std::move(password));
  if (auto self = view.lock()) (*self)->finished(failure);
}

void SignInView::finished(const std::optional<std::string>& failure) {
  sending_ = false;
  // A successful sign-in replaces this view from the main loop.
  if (failure) {
    password_.set_text("");
    error_.set_text(*failure);
  }
  update();
}

}  // namespace ui::shell
