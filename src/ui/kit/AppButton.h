#pragma once

#include <glibmm/ustring.h>
#include <gtkmm/button.h>

#include "ui/kit/Images.h"

namespace ui::kit {

// The kit's button: five kinds in two sizes (32 or 26 high, 14 or 10 of padding at the sides),
// its label on one line. Pressed, the fill is drawn at 80 %; disabled, the whole button at
// 40 %. The whole rectangle takes clicks. Main thread only.
class AppButton : public Gtk::Button {
 public:
  enum class Kind { primary, lime, secondary, quiet, danger };

  AppButton(const Glib::ustring& title, Kind kind, bool small = false);
  // A button that shows a symbolic icon; `accessibleName` names it.
  AppButton(Icon icon, const Glib::ustring& accessibleName, Kind kind, bool small = false);

  Kind kind() const { return kind_; }
  void setKind(Kind kind);
  bool small() const { return small_; }

  // The style class of a kind ("kit-lime").
  static const char* styleClass(Kind kind);
  // Gives a plain button this look, for buttons that GTK itself makes.
  static void applyStyle(Gtk::Button& button, Kind kind, bool small);

 private:
  Kind kind_;
  bool small_;
};

// A button without chrome whose content is the whole button (tiles, rows).
void makePlain(Gtk::Button& button);

}  // namespace ui::kit
