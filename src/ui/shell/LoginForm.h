#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/AppField.h"
#include "ui/kit/Layout.h"
#include "ui/kit/Panel.h"
#include "ui/shell/BrowserSignIn.h"

namespace ui::shell {

// The sign-in to the service account, at most 400 wide and centred: "Mit Apple fortfahren" and
// "Mit Google fortfahren" (through the system browser), a divider, e-mail and password with
// the sign-in button, the error, and the footer. While a browser sign-in waits, a panel with
// "Abbrechen" takes the place of all of it. Stores nothing itself: a successful sign-in
// changes `AppState::auth`, and the views around it follow. Self-contained, so the settings
// page and the setup wizard each make their own. Main thread only.
class LoginForm : public Gtk::Box {
 public:
  static constexpr int kMaxWidth = 400;

  // `open` opens the sign-in page (the desktop's default browser when empty).
  explicit LoginForm(app::AppState& state, BrowserSignIn::Opener open = {});

  // Whether the form puts the keyboard in its e-mail field when it is shown (the default); off
  // for a form that appears in a page already open, so the page keeps its place.
  void focusWhenShown(bool on) { focusWhenShown_ = on; }

  // The actions.
  void submit();
  void startBrowser(const std::string& provider);
  void cancelBrowser();
  void prefillEmail();

  // Parts and state (tests).
  kit::AppField& email() { return email_; }
  kit::AppField& password() { return password_; }
  Gtk::Button& appleButton() { return apple_; }
  Gtk::Button& googleButton() { return google_; }
  kit::AppButton& signInButton() { return signIn_; }
  kit::AppButton& cancelButton() { return cancel_; }
  Gtk::Widget& fields() { return fields_; }
  Gtk::Widget& waitingPanel() { return waiting_; }
  std::optional<std::string> error() const { return error_; }
  bool working() const { return working_; }
  bool waiting() const { return browser_ != nullptr; }
  std::string footer() const { return footer_.get_text(); }

  // The footer's host when the server address has none: the host of the service's built-in
  // server address (a build setting).
  static std::string defaultSignUpHost();

 private:
  void browserDone(BrowserSignIn::Outcome outcome, BrowserSignIn* reporter);
  void signInDone(std::optional<std::string> message);
  void tokenDone(std::optional<std::string> message);
  void update();
  // The keyboard focus to the e-mail field, unless a shown text field of the window has it.
  void takeFocus();
  static Gtk::Button& providerButton(Gtk::Button& button, const char* styleClass, Gtk::Widget* mark,
                                     const char* title);

  app::AppState& state_;
  BrowserSignIn::Opener open_;
  kit::MaxWidthBin bin_{kMaxWidth};
  Gtk::Box stack_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Box fields_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Button apple_;
  Gtk::Button google_;
  Gtk::Box divider_{Gtk::ORIENTATION_HORIZONTAL, 12};
  kit::AppField email_;
  kit::AppField password_;
  Gtk::Label errorLine_;
  kit::AppButton signIn_;
  Gtk::Label footer_;
  kit::Panel waiting_{18, 8};
  Gtk::Label waitingTitle_;
  Gtk::Label waitingText_;
  kit::AppButton cancel_;

  std::optional<std::string> error_;
  bool working_ = false;
  bool focusWhenShown_ = true;
  std::unique_ptr<BrowserSignIn> browser_;
  kit::AliveToken<LoginForm> alive_{this};
};

}  // namespace ui::shell
