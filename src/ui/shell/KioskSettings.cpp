#include "ui/shell/KioskSettings.h"

#include <tuple>

#include "ui/kit/Labels.h"
#include "ui/kit/Text.h"
#include "ui/shell/SettingsText.h"

namespace ui::shell {

KioskSettings::KioskSettings(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      state_(state),
      explanation_(
          "Der Kiosk-Modus zeigt die Player im Vollbild und blendet die Leisten des Desktops aus. "
          "Zum Aufrufen der Verwaltung verwenden Sie Strg+Alt+Super+K und Ihre Verwaltungs-PIN."),
      tag_("Verwaltungs-PIN eingerichtet", kit::StatusTag::Tone::online),
      change_("Verwaltungs-PIN ändern", kit::AppButton::Kind::quiet, true),
      pin_("Verwaltungs-PIN (mindestens 4 Zeichen)", {.secure = true}),
      repeat_("Verwaltungs-PIN bestätigen", {.secure = true}),
      save_("PIN speichern", kit::AppButton::Kind::primary),
      note_(
          "Der Kiosk-Modus ersetzt keine Gerätesperre des Systems. Ein-/Ausschalter und "
          "Administratorkonten bleiben zugänglich. Verwenden Sie bei öffentlich aufgestellten "
          "Rechnern nach Möglichkeit ein separates Standardbenutzerkonto und sichern Sie die "
          "Eingabegeräte."),
      pinSet_(state.kiosk().pinStored.get()) {
  for (auto [label, tone, style] :
       {std::tuple{&explanation_, kit::TextTone::secondary, kit::Type::footnote},
        std::tuple{&note_, kit::TextTone::tertiary, kit::Type::caption}}) {
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    kit::setTone(*label, tone);
    kit::setType(*label, style);
  }

  tag_.set_valign(Gtk::ALIGN_CENTER);
  change_.set_valign(Gtk::ALIGN_CENTER);
  statusRow_.pack_start(tag_, Gtk::PACK_SHRINK);
  statusRow_.pack_start(change_, Gtk::PACK_SHRINK);
  change_.signal_clicked().connect([this] { change(); });

  pin_.set_size_request(300, -1);
  repeat_.set_size_request(220, -1);
  pin_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  repeat_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  repeat_.setOnSubmit([this] { savePIN(); });
  pin_.signal_changed().connect([this] { update(); });
  repeat_.signal_changed().connect([this] { update(); });
  save_.signal_clicked().connect([this] { savePIN(); });
  save_.set_valign(Gtk::ALIGN_CENTER);
  entryRow_.pack_start(pin_, Gtk::PACK_SHRINK);
  entryRow_.pack_start(repeat_, Gtk::PACK_SHRINK);
  entryRow_.pack_start(save_, Gtk::PACK_SHRINK);
  kit::makeErrorLine(errorLine_);
  errorLine_.set_max_width_chars(-1);
  kit::setType(errorLine_, kit::Type::footnote);
  entryBlock_.pack_start(entryRow_, Gtk::PACK_SHRINK);
  entryBlock_.pack_start(errorLine_, Gtk::PACK_SHRINK);

  // Only one of the two blocks is drawn; a `show_all` around leaves that choice alone.
  statusRow_.set_no_show_all(true);
  entryBlock_.set_no_show_all(true);
  pack_start(explanation_, Gtk::PACK_SHRINK);
  pack_start(statusRow_, Gtk::PACK_SHRINK);
  pack_start(entryBlock_, Gtk::PACK_SHRINK);
  pack_start(note_, Gtk::PACK_SHRINK);
  update();
}

void KioskSettings::update() {
  const bool status = pinSet_ && !changing_;
  if (status) {
    entryBlock_.hide();
    // `show_all` passes over a widget that is set to be left out of it.
    statusRow_.show_all_children();
    statusRow_.show();
  } else {
    statusRow_.hide();
    // `show_all` passes over a widget that is set to be left out of it.
    entryBlock_.show_all_children();
    entryBlock_.show();
  }
  save_.set_sensitive(!saving_ && pinSavable(pin_.get_text(), repeat_.get_text()));
  errorLine_.set_text(error_.value_or(""));
}

void KioskSettings::change() {
  changing_ = true;
  update();
  pin_.grab_focus();
}

void KioskSettings::savePIN() {
  if (saving_) return;
  std::string pin = pin_.get_text();
  error_ = pinEntryError(pin, repeat_.get_text());
  if (error_) {
    update();
    return;
  }
  saving_ = true;
  update();
  // The state stores it (its task, so leaving the page never cuts the save short); the
  // answer reaches this block only while it exists.
  state_.own(kit::deliver(alive_.weak(), state_.kiosk().setAdminPIN(std::move(pin)),
                          [](KioskSettings& view, bool stored) { view.saved(stored); }));
}

void KioskSettings::saved(bool stored) {
  saving_ = false;
  if (!stored) {
    // The keyring did not take it: the entries stay for another try.
    error_ = "Die Verwaltungs-PIN konnte nicht gespeichert werden.";
    update();
    return;
  }
  pin_.set_text("");
  repeat_.set_text("");
  error_.reset();
  pinSet_ = true;
  changing_ = false;
  update();
}

}  // namespace ui::shell
