/*
 * Builds a notice as a vertical box: a horizontal row holding the stripe, the text and up to two
 * buttons, with a hairline packed below it. The constructor keeps both callbacks as members, lets
 * `elements` decide which buttons exist, and connects each button to its stored callback. Tone and
 * buttons are settled at construction; only the text can be replaced later.
 */
#include "ui/kit/NoticeBar.h"

#include "ui/kit/AppButton.h"
#include "ui/kit/Hairline.h"

namespace ui::kit {

NoticeBar::Elements NoticeBar::elements(Tone tone, bool hasActionTitle, bool hasAction,
                                        bool hasClose) {
  return {tone == Tone::fail ? Theme::danger : Theme::warning, hasActionTitle && hasAction,
          hasClose};
}

NoticeBar::NoticeBar(const Glib::ustring& text, Tone tone, std::optional<Glib::ustring> actionTitle,
                     std::function<void()> action, std::function<void()> onClose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      action_(std::move(action)),
      onClose_(std::move(onClose)) {
  // Tests the members, not the parameters, which were moved from above. Only the two button flags
  // are read here; the stripe gets its look from the style classes below.
  const auto shown = elements(tone, actionTitle.has_value(), bool(action_), bool(onClose_));
  get_style_context()->add_class("kit-notice");
  set_hexpand(true);

  stripe_.get_style_context()->add_class("kit-notice-stripe");
  if (tone == Tone::fail) stripe_.get_style_context()->add_class("kit-fail");
  stripe_.set_size_request(3, -1);
  stripe_.set_valign(Gtk::ALIGN_FILL);
  row_.pack_start(stripe_, Gtk::PACK_SHRINK);

  text_.set_text(text);
  text_.get_style_context()->add_class("kit-notice-text");
  text_.set_line_wrap(true);
  text_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  text_.set_xalign(0);
  text_.set_valign(Gtk::ALIGN_CENTER);
  text_.set_margin_top(9);
  text_.set_margin_bottom(9);
  text_.set_selectable(false);
  row_.pack_start(text_, Gtk::PACK_EXPAND_WIDGET);

  // The flag holds only with both a title and an action, so the dereferenced title exists and a
  // click never calls an empty function, which would throw.
  if (shown.actionButton) {
    actionButton_ = Gtk::make_managed<AppButton>(*actionTitle, AppButton::Kind::secondary, true);
    actionButton_->signal_clicked().connect([this] { action_(); });
    row_.pack_start(*actionButton_, Gtk::PACK_SHRINK);
  }
  if (shown.closeButton) {
    closeButton_ =
        Gtk::make_managed<AppButton>(Icon::close, "Schließen", AppButton::Kind::quiet, true);
    closeButton_->signal_clicked().connect([this] { onClose_(); });
    row_.pack_start(*closeButton_, Gtk::PACK_SHRINK);
  }
  row_.set_margin_end(12);
  // A minimum, not a fixed height: wrapped text grows the row beyond 38.
  row_.set_size_request(-1, 38);
  pack_start(row_, Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<Hairline>(), Gtk::PACK_SHRINK);
}

}  // namespace ui::kit
