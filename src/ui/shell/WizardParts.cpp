/*
 * Builds the heading row and the hint label for wizard steps, both from the shared kit styles.
 */
#include "ui/shell/WizardParts.h"

#include "ui/kit/Headings.h"
#include "ui/kit/Text.h"

namespace ui::shell {

Gtk::Box* makeStepHeader(const Glib::ustring& title, const Glib::ustring& subtitle,
                         Gtk::Widget& action) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* heading = Gtk::make_managed<kit::PageTitle>(title, subtitle);
  heading->set_valign(Gtk::ALIGN_START);
  action.set_valign(Gtk::ALIGN_START);
  row->pack_start(*heading, Gtk::PACK_EXPAND_WIDGET);
  // The heading expands, so it takes the spare width and the action keeps its natural size at the
  // far end.
  row->pack_end(action, Gtk::PACK_SHRINK);
  return row;
}

Gtk::Label* makeStepHint(const Glib::ustring& text) {
  return kit::text(text, kit::Type::footnote, kit::TextTone::secondary, kit::Lines::wrap);
}

}  // namespace ui::shell
