/*
 * Maps each text tone to a style class and a colour through one table, and builds labels on top of
 * it. Drawing code asks for the colour, while labels get the class, so a tone change goes through
 * setTone.
 */
#include "ui/kit/Labels.h"

#include <iterator>

namespace ui::kit {
namespace {

struct ToneEntry {
  const char* styleClass;
  Colour colour;
};

// In the order of `TextTone`. The style sheet's "kit-text-..." rules give the same colours.
constexpr ToneEntry kTones[] = {
    {"kit-text", Theme::text},
    {"kit-text-secondary", Theme::textSecondary},
    {"kit-text-tertiary", Theme::textTertiary},
    {"kit-text-danger", Theme::danger},
    {"kit-text-accent", Theme::accent},
    {"kit-text-warning", Theme::warning},
};

// Catches a tone added to one list only; it compares counts, not order.
static_assert(std::size(kTones) == std::size(kAllTones));

// The enumerator's value is the index: TextTone::warning is 5, the last entry.
const ToneEntry& entry(TextTone tone) { return kTones[static_cast<int>(tone)]; }

}  // namespace

Colour toneColour(TextTone tone) { return entry(tone).colour; }

void setTone(Gtk::Label& label, TextTone tone) {
  auto context = label.get_style_context();
  // Clears whichever tone was set before, so two colour rules never compete; removing an absent
  // class does nothing.
  for (const auto& t : kTones) context->remove_class(t.styleClass);
  context->add_class(entry(tone).styleClass);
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
  // Keeps a parent's show_all from revealing the line while it is empty.
  label.set_no_show_all(true);
  // Runs only when the text changes. The captured reference stays valid because the signal belongs
  // to the label itself.
  label.property_label().signal_changed().connect(
      [&label] { label.set_visible(!label.get_text().empty()); });
}

}  // namespace ui::kit
