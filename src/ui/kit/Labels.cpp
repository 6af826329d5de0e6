#include "ui/kit/Labels.h"

namespace ui::kit {
namespace {

const char* styleClass(TextTone tone) {
  switch (tone) {
    case TextTone::secondary:
      return "kit-text-secondary";
    case TextTone::tertiary:
      return "kit-text-tertiary";
    case TextTone::danger:
      return "kit-text-danger";
    case TextTone::accent:
      return "kit-text-accent";
    case TextTone::warning:
      return "kit-text-warning";
    case TextTone::primary:
      break;
  }
  return "kit-text";
}

}  // namespace

void setTone(Gtk::Label& label, TextTone tone) {
  auto context = label.get_style_context();
  for (auto t : {TextTone::primary, TextTone::secondary, TextTone::tertiary, TextTone::danger,
                 TextTone::accent, TextTone::warning}) {
    context->remove_class(styleClass(t));
  }
  context->add_class(styleClass(tone));
}

Gtk::Label* makeLabel(const Glib::ustring& text, TextTone tone) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  setTone(*label, tone);
  return label;
}

void makeErrorLine(Gtk::Label& label) {
  setTone(label, TextTone::danger);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_max_width_chars(40);
  label.set_xalign(0);
  label.set_no_show_all(true);
  label.property_label().signal_changed().connect(
      [&label] { label.set_visible(!label.get_text().empty()); });
}

}  // namespace ui::kit
