#include "ui/displays/DisplaysStyle.h"

#include <gtkmm/stylecontext.h>
#include <pangomm/attrlist.h>

namespace ui::displays {

using kit::cssColour;
using kit::Theme;

std::string displaysStyleSheet() {
  return "button.dsp-plain, button.dsp-plain:hover, button.dsp-plain:active { background: none; "
         "border: none; box-shadow: none; padding: 0; min-height: 0; min-width: 0; "
         "border-radius: 0; outline: none; }\n"
         ".dsp-box { background-color: " +
         cssColour(Theme::panel) + "; border: 1px solid " + cssColour(Theme::hairline) +
         "; border-radius: 6px; }\n"
         ".dsp-card { background-color: " +
         cssColour(Theme::panel) +
         "; border-radius: 6px; padding: 10px; }\n"
         ".dsp-segments { background-color: " +
         cssColour(Theme::control) +
         "; border-radius: 6px; padding: 2px; }\n"
         "button.dsp-segment, button.dsp-segment:hover, button.dsp-segment:active { background: "
         "none; border: none; box-shadow: none; padding: 0 4px; min-height: 24px; "
         "min-width: 0; border-radius: 4px; color: " +
         cssColour(Theme::textSecondary) +
         "; }\n"
         "button.dsp-segment.dsp-selected, button.dsp-segment.dsp-selected:hover { "
         "background-color: " +
         cssColour(Theme::primaryFill) + "; color: " + cssColour(Theme::onPrimary) +
         "; }\n"
         "button.dsp-segment label { color: inherit; font-weight: 500; font-size: 14.04px; }\n"
         ".dsp-warning { color: " +
         cssColour(Theme::warning) +
         "; }\n"
         ".dsp-pane { background-color: " +
         cssColour(Theme::sidebar) + "; }\n";
}

void installDisplaysStyle() {
  static bool installed = false;
  if (!installed) installed = kit::addScreenStyle(displaysStyleSheet(), 1);
}

void makePlain(Gtk::Button& button) {
  installDisplaysStyle();
  button.get_style_context()->add_class("dsp-plain");
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_focus_on_click(false);
}

void setFont(Gtk::Label& label, kit::FontWeight weight, double nominal) {
  Pango::AttrList attributes;
  auto font = Pango::Attribute::create_attr_font_desc(Theme::font(weight, nominal));
  attributes.insert(font);
  label.set_attributes(attributes);
}

void styleText(Gtk::Label& label, kit::FontWeight weight, double nominal, kit::TextTone tone,
               Lines lines) {
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  kit::setTone(label, tone);
  setFont(label, weight, nominal);
  switch (lines) {
    case Lines::one:
      label.set_line_wrap(false);
      label.set_single_line_mode(true);
      label.set_ellipsize(Pango::ELLIPSIZE_END);
      break;
    case Lines::two:
      label.set_lines(2);
      label.set_ellipsize(Pango::ELLIPSIZE_END);
      break;
    case Lines::wrap:
      label.set_max_width_chars(1);  // wraps to the offered width, never widens its column
      break;
  }
}

Gtk::Label* text(const Glib::ustring& content, kit::FontWeight weight, double nominal,
                 kit::TextTone tone, Lines lines) {
  auto* label = Gtk::make_managed<Gtk::Label>(content);
  styleText(*label, weight, nominal, tone, lines);
  return label;
}

}  // namespace ui::displays
