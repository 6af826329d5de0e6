/*
 * Expresses a button's kind and size as style classes, leaving colours and measures to the style
 * sheet. Both constructors go through `applyStyle`, which also serves buttons made elsewhere;
 * `setKind` later swaps just the kind's class.
 */
#include "ui/kit/AppButton.h"

#include <atkmm/object.h>
#include <gtkmm/label.h>

namespace ui::kit {

AppButton::AppButton(const Glib::ustring& title, Kind kind, bool small)
    : Gtk::Button(title), kind_(kind), small_(small) {
  applyStyle(*this, kind_, small_);
}

AppButton::AppButton(Icon icon, const Glib::ustring& accessibleName, Kind kind, bool small)
    : kind_(kind), small_(small) {
  add(*makeIcon(icon, small ? 10 : 12, accessibleName));
  // An icon has no text to read, so the name is given both as a tooltip and to assistive
  // technology.
  set_tooltip_text(accessibleName);
  if (auto accessible = get_accessible()) accessible->set_name(accessibleName);
  applyStyle(*this, kind_, small_);
}

const char* AppButton::styleClass(Kind kind) {
  switch (kind) {
    case Kind::primary:
      return "kit-primary";
    case Kind::lime:
      return "kit-lime";
    case Kind::secondary:
      return "kit-secondary";
    case Kind::quiet:
      return "kit-quiet";
    case Kind::danger:
      return "kit-danger";
  }
  return "kit-secondary";
}

void AppButton::setKind(Kind kind) {
  // The old class must go before `kind_` is overwritten, or two kinds would style the button
  // together.
  get_style_context()->remove_class(styleClass(kind_));
  kind_ = kind;
  get_style_context()->add_class(styleClass(kind_));
}

// Only adds classes, so it is meant for a button that has no kind yet. The child must already be
// in place, since the label is adjusted here; an icon is passed over.
void AppButton::applyStyle(Gtk::Button& button, Kind kind, bool small) {
  auto context = button.get_style_context();
  context->add_class("kit-button");
  context->add_class(styleClass(kind));
  if (small) context->add_class("kit-small");
  button.set_valign(Gtk::ALIGN_CENTER);
  button.set_focus_on_click(false);
  if (auto* label = dynamic_cast<Gtk::Label*>(button.get_child())) {
    label->set_single_line_mode(true);
    label->set_line_wrap(false);
  }
}

void makePlain(Gtk::Button& button) {
  button.get_style_context()->add_class("kit-plain");
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_focus_on_click(false);
}

}  // namespace ui::kit
