#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "async/Published.h"

namespace ui::shell {

// The sign-in form against the configured server: e-mail address, password, the button and
// the failure's text. Main thread only.
class SignInView : public Gtk::Box {
 public:
  explicit SignInView(app::AppState& state);

  Gtk::Entry& email() { return email_; }
  Gtk::Entry& password() { return password_; }
  std::string message() const { return error_.get_text(); }
  void submit();

 private:
  // Runs as a task the state owns, so leaving the view never cuts a sign-in short; it
  // reaches the view only while the view exists.
  static async::Task<void> signIn(app::AppState* state, std::string email, std::string password,
                                  std::weak_ptr<SignInView*> view);
  void finished(const std::optional<std::string>& failure);
  void update();

  app::AppState& state_;
  Gtk::Label title_;
  Gtk::Label hint_;
  Gtk::Label server_;
  Gtk::Entry email_;
  Gtk::Entry password_;
  Gtk::Label error_;
  Gtk::Button send_;
  bool sending_ = false;
  async::Subscription auth_;
  std::shared_ptr<SignInView*> alive_ = std::make_shared<SignInView*>(this);
};

}  // namespace ui::shell
