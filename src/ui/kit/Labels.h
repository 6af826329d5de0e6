#pragma once

#include <glibmm/ustring.h>
#include <gtkmm/label.h>

#include "ui/kit/Theme.h"

namespace ui::kit {

// The kit's text colours for plain labels.
enum class TextTone { primary, secondary, tertiary, danger, accent, warning };
// Every tone, in the order above.
inline constexpr TextTone kAllTones[] = {TextTone::primary, TextTone::secondary, TextTone::tertiary,
                                         TextTone::danger,  TextTone::accent,    TextTone::warning};

// The colour a tone draws in.
Colour toneColour(TextTone tone);

// A managed label, leading, wrapped (never cut), in that tone.
Gtk::Label* makeLabel(const Glib::ustring& text, TextTone tone = TextTone::primary);
// Gives a label that tone.
void setTone(Gtk::Label& label, TextTone tone);

// Makes `label` a view's error line: red, wrapped, and taking room only while it has something
// to say.
void makeErrorLine(Gtk::Label& label);

}  // namespace ui::kit
