/*
 * Styles labels in two ways: Pango attributes set on the label itself, or a class that the style
 * sheet resolves. `text` creates a label and hands it to `styleText`, which sets the layout and
 * then calls `setTone` and `setFont`. `setFont`, `setCodeFont` and `setTitledText` each replace
 * the label's whole attribute list, so the last one called wins.
 */
#include "ui/kit/Text.h"

#include <pangomm/attributes.h>
#include <pangomm/attrlist.h>

namespace ui::kit {
namespace {

// `from` and `to` are byte offsets into the UTF-8 text, with `to` exclusive.
Pango::Attribute fontAttribute(const Pango::FontDescription& font, unsigned from, unsigned to) {
  auto attribute = Pango::Attribute::create_attr_font_desc(font);
  attribute.set_start_index(from);
  attribute.set_end_index(to);
  return attribute;
}

}  // namespace

void setFont(Gtk::Label& label, Type type) {
  Pango::AttrList attributes;
  // Without start and end indices an attribute covers the whole text, so the font still applies
  // after the text is replaced.
  auto attribute = Pango::Attribute::create_attr_font_desc(font(type));
  attributes.insert(attribute);
  label.set_attributes(attributes);
}

void styleText(Gtk::Label& label, Type type, TextTone tone, Lines lines) {
  label.set_xalign(0);
  // Wrapping is the starting point for two and for many lines; the one-line case turns it off
  // again below.
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  setTone(label, tone);
  setFont(label, type);
  switch (lines) {
    case Lines::one:
      label.set_line_wrap(false);
      label.set_single_line_mode(true);
      label.set_ellipsize(Pango::ELLIPSIZE_END);
      break;
    case Lines::two:
      // The line limit takes effect only on a label that both wraps and ellipsizes.
      label.set_lines(2);
      label.set_ellipsize(Pango::ELLIPSIZE_END);
      break;
    case Lines::wrap:
      label.set_max_width_chars(1);  // wraps to the offered width, never widens its column
      break;
  }
}

Gtk::Label* text(const Glib::ustring& content, Type type, TextTone tone, Lines lines) {
  auto* label = Gtk::make_managed<Gtk::Label>(content);
  styleText(*label, type, tone, lines);
  return label;
}

void setType(Gtk::Widget& widget, Type type) {
  auto context = widget.get_style_context();
  // The widget does not record its earlier style, so every type class is removed before the new
  // one is added.
  for (Type t : kAllTypes) context->remove_class(typeClass(t));
  context->add_class(typeClass(type));
}

void setCodeFont(Gtk::Label& label) {
  Pango::FontDescription mono("monospace");
  // An absolute size is in pixels times PANGO_SCALE, so the text resolution does not change it.
  // `Theme::kTextScale` is not applied here.
  mono.set_absolute_size(12 * PANGO_SCALE);
  Pango::AttrList attributes;
  auto attribute = Pango::Attribute::create_attr_font_desc(mono);
  attributes.insert(attribute);
  label.set_attributes(attributes);
}

void setTitledText(Gtk::Label& label, const Glib::ustring& title, Type titleType,
                   const Glib::ustring& body, Type bodyType, TextTone bodyTone) {
  const Glib::ustring whole = title + "\n" + body;
  label.set_text(whole);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_xalign(0);
  // Pango counts bytes, not characters: a title "Tür" has 3 characters but ends at 4. The ranges
  // fit this text only, so a new title needs another call of this function.
  const auto titleEnd = static_cast<unsigned>(title.bytes());
  const auto end = static_cast<unsigned>(whole.bytes());
  Pango::AttrList attributes;
  auto titleFont = fontAttribute(font(titleType), 0, titleEnd);
  attributes.insert(titleFont);
  auto bodyFont = fontAttribute(font(bodyType), titleEnd, end);
  attributes.insert(bodyFont);
  const Colour colour = toneColour(bodyTone);
  // Maps 0-1 to Pango's 16-bit range, rounded to nearest: 0 gives 0, 0.5 gives 32768 and 1 gives
  // 65535.
  auto channel = [](double v) { return static_cast<guint16>(v * 65535 + 0.5); };
  auto foreground = Pango::Attribute::create_attr_foreground(
      channel(colour.red), channel(colour.green), channel(colour.blue));
  foreground.set_start_index(titleEnd);
  foreground.set_end_index(end);
  attributes.insert(foreground);
  // A Pango foreground colour carries no opacity, so the alpha goes in as a second attribute over
  // the same range.
  auto alpha = Pango::Attribute::create_attr_foreground_alpha(channel(colour.alpha));
  alpha.set_start_index(titleEnd);
  alpha.set_end_index(end);
  attributes.insert(alpha);
  label.set_attributes(attributes);
}

}  // namespace ui::kit
