#pragma once

#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "async/Published.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/AppField.h"
#include "ui/kit/Headings.h"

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
  void finished(const std::optional<std::string>& failure);
  void update();

  app::AppState& state_;
  kit::PageTitle title_;
  Gtk::Label hint_;
  Gtk::Label server_;
  kit::AppField email_;
  kit::AppField password_;
  Gtk::Label error_;
  kit::AppButton send_;
  bool sending_ = false;
  async::Subscription auth_;
  kit::AliveToken<SignInView> alive_{this};
};

}  // namespace ui::shell
