#include "ui/shell/UnlockView.h"

#include "ui/kit/Images.h"
#include "ui/kit/Labels.h"
#include "ui/kit/Text.h"
#include "ui/shell/SettingsText.h"
#include "ui/shell/ShellStyle.h"

namespace ui::shell {

UnlockView::UnlockView(UnlockActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      actions_(std::move(actions)),
      title_("Verwaltung entsperren"),
      hint_(
          "Geben Sie Ihre Verwaltungs-PIN ein, um den Kiosk-Modus zu beenden und die Verwaltung "
          "zu öffnen."),
      pin_("Verwaltungs-PIN", {.secure = true}),
      open_("Verwaltung öffnen", kit::AppButton::Kind::lime),
      cancel_("Abbrechen", kit::AppButton::Kind::secondary) {
  installShellStyle();
  // The 24 of space inside the edge are the style's: its 1-px line then lies on the edge
  // itself (a container's border width would put the line 24 inside it).
  get_style_context()->add_class("shell-unlock");
  set_size_request(kWidth, -1);
  set_halign(Gtk::ALIGN_CENTER);

  auto* logo = kit::makePicture(kit::Picture::logo, 18);
  logo->set_halign(Gtk::ALIGN_START);
  kit::setTone(title_, kit::TextTone::primary);
  kit::setType(title_, kit::Type::title2);
  title_.set_xalign(0);
  title_.set_margin_top(6);
  kit::setTone(hint_, kit::TextTone::secondary);
  kit::setType(hint_, kit::Type::footnote);
  hint_.set_line_wrap(true);
  hint_.set_max_width_chars(1);  // takes the column's width, wraps within it
  hint_.set_xalign(0);
  pin_.set_input_purpose(Gtk::INPUT_PURPOSE_PIN);
  kit::makeErrorLine(error_);
  error_.set_max_width_chars(1);
  kit::setType(error_, kit::Type::footnote);

  buttons_.pack_start(open_, Gtk::PACK_SHRINK);
  buttons_.pack_start(cancel_, Gtk::PACK_SHRINK);
  pack_start(*logo, Gtk::PACK_SHRINK);
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(hint_, Gtk::PACK_SHRINK);
  pack_start(pin_, Gtk::PACK_SHRINK);
  pack_start(error_, Gtk::PACK_SHRINK);
  pack_start(buttons_, Gtk::PACK_SHRINK);

  pin_.setOnSubmit([this] { submit(); });
  pin_.signal_changed().connect([this] { update(); });
  open_.signal_clicked().connect([this] { submit(); });
  cancel_.signal_clicked().connect([this] {
    if (actions_.cancel) actions_.cancel();
  });
  update();
  pin_.grab_focus();
}

void UnlockView::update() { open_.set_sensitive(!pin_.get_text().empty() && !checking_); }

void UnlockView::submit() {
  // Return in an empty field is no attempt (the button is disabled then too).
  if (checking_ || !actions_.unlock || pin_.get_text().empty()) return;
  std::string pin = pin_.get_text();
  // The field empties after every attempt.
  pin_.set_text("");
  checking_ = true;
  update();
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
    if (UnlockView* self = view.get()) {
      self->checking_ = false;
      self->update();
    }
    throw;
  }
  if (UnlockView* self = view.get()) self->finished(unlocked);
}

void UnlockView::finished(bool unlocked) {
  checking_ = false;
  wrong_ = !unlocked;
  update();
  showMessage();
  if (!wrong_) {
    refresh_.stop();
    return;
  }
  // While it shows, the message follows the block: its minutes count down, and once it has
  // passed the wrong-PIN text returns.
  refresh_.start(kMessageRefresh, std::chrono::milliseconds(200), [this] { showMessage(); });
  pin_.grab_focus();
}

void UnlockView::showMessage() {
  if (!wrong_) {
    error_.set_text("");
    return;
  }
  auto left = actions_.blockLeft ? actions_.blockLeft() : std::nullopt;
  auto text = unlockMessage(left);
  if (error_.get_text() != text) error_.set_text(text);
}

}  // namespace ui::shell
