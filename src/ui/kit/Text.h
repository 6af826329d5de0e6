#pragma once

#include <glibmm/ustring.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include "ui/kit/Labels.h"
#include "ui/kit/TypeScale.h"

namespace ui::kit {

// Text in the type scale's styles. Main thread only.

// How a label takes its lines.
enum class Lines { one, two, wrap };

// Draws the label's whole text in the style (Pango attributes: labels only, above any rule of
// the style sheet).
void setFont(Gtk::Label& label, Type type);
// Gives a label that style and tone, leading; one line cut at the end, at most two, or wrapping
// onto as many as it needs.
void styleText(Gtk::Label& label, Type type, TextTone tone, Lines lines = Lines::one);
// A managed label so styled.
Gtk::Label* text(const Glib::ustring& content, Type type, TextTone tone, Lines lines = Lines::one);

// Gives the widget's text the style through the style sheet's class for it, in place of
// another style given so; for labels that other rules of the sheet style too (a switch's title).
void setType(Gtk::Widget& widget, Type type);

// The kit's code font (codes and keys): monospace at 12 px.
void setCodeFont(Gtk::Label& label);

// One label with a title line in `titleType` and below it `body` in `bodyType` and `bodyTone`,
// wrapped onto as many lines as it needs; the title takes the label's own colour.
void setTitledText(Gtk::Label& label, const Glib::ustring& title, Type titleType,
                   const Glib::ustring& body, Type bodyType, TextTone bodyTone);

}  // namespace ui::kit
