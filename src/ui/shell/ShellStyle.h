#pragma once

#include <string>

#include <gtkmm/widget.h>

namespace ui::shell {

// The shell's own text styles and the sign-in's provider buttons, in the theme's colours.
// Installed once for the screen by the first view that needs it.
void installShellStyle();
std::string shellStyleSheet();

// Text styles by weight and nominal size (drawn at 1.08 times).
enum class TextStyle {
  regular12,   // notes, the version line
  regular13,   // hints, explanations, errors
  medium15,    // switch titles
  semibold15,  // account name, waiting title
  semibold20,  // the PIN prompt's title
};
void setTextStyle(Gtk::Widget& widget, TextStyle style);

}  // namespace ui::shell
