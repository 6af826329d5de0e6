#include "ui/shell/LoginForm.h"

#include <utility>

#include <gtkmm/window.h>

#include "platform/BuildConfig.h"
#include "ui/kit/Images.h"
#include "ui/kit/Labels.h"
#include "ui/kit/Text.h"
#include "ui/shell/SettingsText.h"
#include "ui/shell/ShellStyle.h"

namespace ui::shell {

using Kind = BrowserSignIn::Outcome::Kind;

std::string LoginForm::defaultSignUpHost() { return hostOf(platform::build::kServerURL); }

Gtk::Button& LoginForm::providerButton(Gtk::Button& button, const char* styleClass,
                                       Gtk::Widget* mark, const char* title) {
  button.get_style_context()->add_class("shell-provider");
  button.get_style_context()->add_class(styleClass);
  button.set_relief(Gtk::RELIEF_NONE);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  row->set_halign(Gtk::ALIGN_CENTER);
  if (mark) row->pack_start(*mark, Gtk::PACK_SHRINK);
  auto* label = Gtk::make_managed<Gtk::Label>(title);
  kit::setType(*label, kit::Type::bodyMedium);
  row->pack_start(*label, Gtk::PACK_SHRINK);
  button.add(*row);
  button.set_hexpand(true);
  return button;
}

LoginForm::LoginForm(app::AppState& state, BrowserSignIn::Opener open)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      state_(state),
      open_(std::move(open)),
      email_("E-Mail"),
      password_("Passwort", {.secure = true}),
      signIn_("Anmelden", kit::AppButton::Kind::lime),
      waitingTitle_("Anmeldung läuft …"),
      waitingText_(
          "Schließen Sie die Anmeldung im geöffneten Fenster ab. Danach geht es hier automatisch "
          "weiter."),
      cancel_("Abbrechen", kit::AppButton::Kind::secondary) {
  installShellStyle();

  // The provider buttons: Apple's in words only; Google's with its mark.
  providerButton(apple_, "shell-apple", nullptr, "Mit Apple fortfahren");
  providerButton(google_, "shell-google", kit::makePicture(kit::Picture::googleG, 18),
                 "Mit Google fortfahren");
  apple_.signal_clicked().connect([this] { startBrowser("apple"); });
  google_.signal_clicked().connect([this] { startBrowser("google"); });

  auto rule = [] {
    auto* line = Gtk::make_managed<Gtk::Box>();
    line->get_style_context()->add_class("shell-rule");
    line->set_valign(Gtk::ALIGN_CENTER);
    return line;
  };
  auto* oder = kit::makeLabel("oder", kit::TextTone::tertiary);
  kit::setType(*oder, kit::Type::caption);
  oder->set_line_wrap(false);
  divider_.pack_start(*rule(), Gtk::PACK_EXPAND_WIDGET);
  divider_.pack_start(*oder, Gtk::PACK_SHRINK);
  divider_.pack_start(*rule(), Gtk::PACK_EXPAND_WIDGET);
  divider_.set_margin_top(6);
  divider_.set_margin_bottom(6);

  email_.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  email_.setOnSubmit([this] { submit(); });
  password_.setOnSubmit([this] { submit(); });
  email_.signal_changed().connect([this] { update(); });
  password_.signal_changed().connect([this] { update(); });
  signIn_.signal_clicked().connect([this] { submit(); });
  signIn_.set_halign(Gtk::ALIGN_FILL);

  kit::makeErrorLine(errorLine_);
  errorLine_.set_max_width_chars(-1);
  kit::setType(errorLine_, kit::Type::footnote);

  footer_.set_text(signUpLine(state_.serverBase(), defaultSignUpHost()));
  footer_.set_xalign(0);
  footer_.set_line_wrap(true);
  kit::setTone(footer_, kit::TextTone::tertiary);
  kit::setType(footer_, kit::Type::footnote);
  footer_.set_margin_top(4);

  fields_.pack_start(apple_, Gtk::PACK_SHRINK);
  fields_.pack_start(google_, Gtk::PACK_SHRINK);
  fields_.pack_start(divider_, Gtk::PACK_SHRINK);
  fields_.pack_start(email_, Gtk::PACK_SHRINK);
  fields_.pack_start(password_, Gtk::PACK_SHRINK);
  fields_.pack_start(errorLine_, Gtk::PACK_SHRINK);
  fields_.pack_start(signIn_, Gtk::PACK_SHRINK);
  fields_.pack_start(footer_, Gtk::PACK_SHRINK);

  kit::setTone(waitingTitle_, kit::TextTone::primary);
  kit::setType(waitingTitle_, kit::Type::headlineBold);
  kit::setTone(waitingText_, kit::TextTone::secondary);
  kit::setType(waitingText_, kit::Type::footnote);
  for (Gtk::Label* label : {&waitingTitle_, &waitingText_}) {
    label->set_xalign(0);
    label->set_line_wrap(true);
  }
  cancel_.set_halign(Gtk::ALIGN_START);
  cancel_.signal_clicked().connect([this] { cancelBrowser(); });
  waiting_.pack_start(waitingTitle_, Gtk::PACK_SHRINK);
  waiting_.pack_start(waitingText_, Gtk::PACK_SHRINK);
  waiting_.pack_start(cancel_, Gtk::PACK_SHRINK);
  // Only one of the two is drawn; a `show_all` of the page around leaves that choice alone.
  waiting_.set_no_show_all(true);
  fields_.set_no_show_all(true);

  stack_.pack_start(fields_, Gtk::PACK_SHRINK);
  stack_.pack_start(waiting_, Gtk::PACK_SHRINK);
  bin_.add(stack_);
  pack_start(bin_, Gtk::PACK_SHRINK);

  // Each showing prefills an empty e-mail field and puts the keyboard there, so what the user
  // types right away lands in it (unless another text field already has the focus).
  signal_map().connect([this] {
    prefillEmail();
    takeFocus();
  });
  prefillEmail();
  update();
}

void LoginForm::update() {
  const bool filled = !email_.get_text().empty() && !password_.get_text().empty();
  signIn_.set_label(working_ ? "Anmeldung läuft …" : "Anmelden");
  signIn_.set_sensitive(!working_ && filled);
  errorLine_.set_text(error_.value_or(""));
  const bool waiting = browser_ != nullptr;
  if (waiting) {
    fields_.hide();
    // `show_all` passes over a widget that is set to be left out of it.
    waiting_.show_all_children();
    waiting_.show();
  } else {
    waiting_.hide();
    // `show_all` passes over a widget that is set to be left out of it.
    fields_.show_all_children();
    fields_.show();
  }
}

void LoginForm::takeFocus() {
  if (!focusWhenShown_) return;
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  auto* focus = dynamic_cast<Gtk::Entry*>(window->get_focus());
  if (focus && focus->get_mapped()) return;
  if (fields_.get_visible()) email_.grab_focus();
}

void LoginForm::prefillEmail() {
  if (!email_.get_text().empty()) return;
  const auto& stored = state_.config->accountEmail;
  if (!stored || stored->empty()) return;
  email_.set_text(*stored);
  email_.clearHistory();
}

void LoginForm::submit() {
  std::string email = email_.get_text();
  std::string password = password_.get_text();
  // Empty means no characters at all: blanks count as filled (the state trims the e-mail).
  if (working_ || email.empty() || password.empty()) return;
  working_ = true;
  error_.reset();
  update();
  // The state owns the sign-in, so leaving the form never cuts it short; its result reaches
  // the form only while the form exists.
  state_.own(kit::deliver(alive_.weak(),
                          state_.session().signIn(std::move(email), std::move(password)),
                          [](LoginForm& form, std::optional<std::string> message) {
                            form.signInDone(std::move(message));
                          }));
}

void LoginForm::signInDone(std::optional<std::string> message) {
  working_ = false;
  error_ = std::move(message);
  // Only a success empties the password; a failure keeps both fields as typed.
  if (!error_) password_.set_text("");
  update();
}

void LoginForm::startBrowser(const std::string& provider) {
  error_.reset();
  browser_ = std::make_unique<BrowserSignIn>(open_, &state_.log());
  BrowserSignIn* signIn = browser_.get();
  update();
  auto weak = alive_.weak();
  signIn->start(state_.serverBase(), provider, [weak, signIn](BrowserSignIn::Outcome outcome) {
    if (LoginForm* form = weak.get()) form->browserDone(std::move(outcome), signIn);
  });
}

void LoginForm::browserDone(BrowserSignIn::Outcome outcome, BrowserSignIn* reporter) {
  // A report of a sign-in that was cancelled or replaced belongs to nobody.
  if (!browser_ || browser_.get() != reporter) return;
  // The reporting sign-in ends here; it touches nothing of its own after its report (nor
  // does its opening task, which the runtime lets end after its running step).
  browser_.reset();
  switch (outcome.kind) {
    case Kind::signInToken:
      state_.own(kit::deliver(alive_.weak(),
                              state_.session().signInWithToken(std::move(outcome.text)),
                              [](LoginForm& form, std::optional<std::string> message) {
                                form.tokenDone(std::move(message));
                              }));
      break;
    case Kind::message:
      error_ = std::move(outcome.text);
      break;
    case Kind::cancelled:
      break;
  }
  update();
}

void LoginForm::tokenDone(std::optional<std::string> message) {
  error_ = std::move(message);
  update();
}

void LoginForm::cancelBrowser() {
  if (browser_) browser_->cancel();
  browser_.reset();
  update();
}

}  // namespace ui::shell
