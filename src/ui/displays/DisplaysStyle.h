#pragma once

#include <string>

#include <glibmm/ustring.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "ui/kit/Labels.h"
#include "ui/kit/Theme.h"

namespace ui::displays {

// The page's own styles (plain buttons, boxes, the segmented choice), in the theme's colours.
// Installed once for the screen by the first view.
void installDisplaysStyle();
std::string displaysStyleSheet();

// How a label takes its lines.
enum class Lines { one, two, wrap };

// A button without chrome whose content is the whole button (tiles, rows).
void makePlain(Gtk::Button& button);

// Sets the label's font: the theme's face of that weight at the nominal size.
void setFont(Gtk::Label& label, kit::FontWeight weight, double nominal);
// Gives a label that font and tone, leading; one line cut at the end, at most two, or wrapping
// onto as many as it needs.
void styleText(Gtk::Label& label, kit::FontWeight weight, double nominal, kit::TextTone tone,
               Lines lines = Lines::one);
// A managed label so styled.
Gtk::Label* text(const Glib::ustring& content, kit::FontWeight weight, double nominal,
                 kit::TextTone tone, Lines lines = Lines::one);

}  // namespace ui::displays
