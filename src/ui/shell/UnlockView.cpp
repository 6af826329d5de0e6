#include "ui/shell/UnlockView.h"

#include "ui/kit/Labels.h"

namespace ui::shell {

UnlockView::UnlockView(UnlockActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      actions_(std::move(actions)),
      title_("Verwaltung entsperren"),
      explanation_(
          "Geben Sie Ihre Verwaltungs-PIN ein, um den Kiosk-Modus zu beenden und die Verwaltung "
          "zu öffnen."),
      pin_("Verwaltungs-PIN", {.secure = true}),
      open_("Verwaltung öffnen", kit::AppButton::Kind::lime) {
  set_border_width(24);
  set_size_request(360, -1);
  kit::setTone(explanation_, kit::TextTone::secondary);
  explanation_.set_line_wrap(true);
  explanation_.set_max_width_chars(40);
  explanation_.set_xalign(0);
  pin_.set_input_purpose(Gtk::INPUT_PURPOSE_PIN);
  kit::makeErrorLine(error_);
  open_.set_halign(Gtk::ALIGN_FILL);
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(explanation_, Gtk::PACK_SHRINK);
  pack_start(pin_, Gtk::PACK_SHRINK);
  pack_start(error_, Gtk::PACK_SHRINK);
  pack_end(open_, Gtk::PACK_SHRINK);
  pin_.setOnSubmit([this] { submit(); });
  open_.signal_clicked().connect([this] { submit(); });
  pin_.grab_focus();
}

void UnlockView::submit() {
  if (checking_ || !actions_.unlock) return;
  std::string pin = pin_.get_text();
  // The field empties after every attempt.
  pin_.set_text("");
  checking_ = true;
  auto task = attempt(actions_.unlock, std::move(pin), alive_.weak());
  if (actions_.run) {
    actions_.run(std::move(task));
  } else {
    task_ = async::spawn(std::move(task));
  }
}

async::Task<void> UnlockView::attempt(std::function<async::Task<bool>(std::string)> unlock,
                                      std::string pin, kit::WeakView<UnlockView> view) {
  bool unlocked = false;
  try {
    unlocked = co_await unlock(std::move(pin));
  } catch (...) {
    if (UnlockView* self = view.get()) self->checking_ = false;
    throw;
  }
  if (UnlockView* self = view.get()) self->finished(unlocked);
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
