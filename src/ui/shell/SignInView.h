#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "async/Spawn.h"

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
  async::Task<void> signIn(std::string email, std::string password);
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
  async::ScopedTask task_;
};

}  // namespace ui::shell
