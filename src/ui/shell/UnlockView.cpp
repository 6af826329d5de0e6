#include "ui/shell/UnlockView.h"

#include "ui/shell/ShellStyle.h"

namespace ui::shell {

UnlockView::UnlockView(UnlockActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      actions_(std::move(actions)),
      title_("Verwaltung entsperren"),
      explanation_(
          "Geben Sie Ihre Verwaltungs-PIN ein, um den Kiosk-Modus zu beenden und die Verwaltung "
          "zu öffnen."),
      open_("Verwaltung öffnen") {
  set_border_width(24);
  set_size_request(360, -1);
  title_.get_style_context()->add_class("shell-title");
  title_.set_xalign(0);
  explanation_.get_style_context()->add_class("shell-secondary");
  explanation_.set_line_wrap(true);
  explanation_.set_max_width_chars(40);
  explanation_.set_xalign(0);
  pin_.set_placeholder_text("Verwaltungs-PIN");
  pin_.set_visibility(false);
  pin_.set_input_purpose(Gtk::INPUT_PURPOSE_PIN);
  pin_.set_activates_default(false);
  makeErrorLine(error_);
  open_.get_style_context()->add_class("suggested-action");
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(explanation_, Gtk::PACK_SHRINK);
  pack_start(pin_, Gtk::PACK_SHRINK);
  pack_start(error_, Gtk::PACK_SHRINK);
  pack_end(open_, Gtk::PACK_SHRINK);
  pin_.signal_activate().connect([this] { submit(); });
  open_.signal_clicked().connect([this] { submit(); });
  pin_.grab_focus();
}

void UnlockView::submit() {
  if (checking_ || !actions_.unlock) return;
  std::string pin = pin_.get_text();
  // The field empties after every attempt.
  pin_.set_text("");
  checking_ = true;
  auto task = attempt(actions_.unlock, std::move(pin), alive_);
  if (actions_.run) {
    actions_.run(std::move(task));
  } else {
    task_ = async::spawn(std::move(task));
  }
}

async::Task<void> UnlockView::attempt(std::function<async::Task<bool>(std::string)> unlock,
                                      std::string pin, std::weak_ptr<UnlockView*> view) {
  bool unlocked = false;
  try {
    unlocked = co_await unlock(std::move(pin));
  } catch (...) {
    if (auto self = view.lock()) (*self)->checking_ = false;
    throw;
  }
  if (auto self = view.lock()) (*self)->finished(unlocked);
}

void UnlockView::finished(bool unlocked) {
  checking_ = false;
  if (unlocked) {
    error_.set_text("");
    return;
  }
  bool blocked = actions_.blocked && actions_.blocked();
  error_.set_text(blocked ? "Zu viele fehlgeschlagene Versuche. Versuchen Sie es in einer Minute "
                            "erneut."
                          : "Die eingegebene PIN ist nicht korrekt.");
  pin_.grab_focus();
}

}  // namespace ui::shell
