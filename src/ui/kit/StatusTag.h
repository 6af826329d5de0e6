#pragma once

#include <glibmm/ustring.h>
#include <gtkmm/label.h>

#include "ui/kit/Theme.h"

namespace ui::kit {

// A small coloured tag with a short text, 18 high, sized to its text and never cut or
// stretched. Main thread only.
class StatusTag : public Gtk::Label {
 public:
  enum class Tone { online, offline, warn, fail, neutral };

  StatusTag(const Glib::ustring& text, Tone tone);

  Tone tone() const { return tone_; }
  void setTone(Tone tone);

  // The tag's fill and text colour for a tone.
  static Colour fill(Tone tone);
  static Colour textColour(Tone tone);
  // The style class of a tone ("kit-online").
  static const char* styleClass(Tone tone);

 private:
  Tone tone_;
};

}  // namespace ui::kit
