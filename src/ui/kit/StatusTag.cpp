/*
 * Draws a tag as a label whose look comes from two style classes, a fixed one and one for the
 * tone. `tone_` remembers which tone class is set, so that `setTone` can swap it.
 */
#include "ui/kit/StatusTag.h"

namespace ui::kit {

StatusTag::StatusTag(const Glib::ustring& text, Tone tone) : Gtk::Label(text), tone_(tone) {
  get_style_context()->add_class("kit-tag");
  get_style_context()->add_class(styleClass(tone_));
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  set_hexpand(false);
  set_single_line_mode(true);
  set_ellipsize(Pango::ELLIPSIZE_NONE);
}

void StatusTag::setTone(Tone tone) {
  // The old class has to go while `tone_` still names it; otherwise the classes of two tones would
  // apply together.
  get_style_context()->remove_class(styleClass(tone_));
  tone_ = tone;
  get_style_context()->add_class(styleClass(tone_));
}

Colour StatusTag::fill(Tone tone) {
  switch (tone) {
    case Tone::online:
      return Theme::accent;
    case Tone::warn:
      return Theme::warning;
    case Tone::fail:
      return Theme::danger;
    // These two share the grey fill, though `styleClass` gives each its own class.
    case Tone::offline:
    case Tone::neutral:
      break;
  }
  return Theme::neutral;
}

Colour StatusTag::textColour(Tone tone) {
  // Dark text on the lime and amber fills, white on red and grey.
  return tone == Tone::online || tone == Tone::warn ? Theme::onAccent : white(1);
}

const char* StatusTag::styleClass(Tone tone) {
  switch (tone) {
    case Tone::online:
      return "kit-online";
    case Tone::offline:
      return "kit-offline";
    case Tone::warn:
      return "kit-warn";
    case Tone::fail:
      return "kit-fail";
    case Tone::neutral:
      break;
  }
  return "kit-neutral";
}

}  // namespace ui::kit
