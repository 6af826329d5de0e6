/*
 * Packs a natural-width label and an expanding value into one row, both from makeBaselineLabel so
 * the box can align them.
 */
#include "ui/kit/FactRow.h"

#include "ui/kit/Baselines.h"

namespace ui::kit {

FactRow::FactRow(const Glib::ustring& label, const Glib::ustring& value, bool mono)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12),
      label_(makeBaselineLabel(label)),
      value_(makeBaselineLabel(value)) {
  set_size_request(-1, 22);
  // Spare height, as when the 22 minimum exceeds the text, goes below the baseline.
  set_baseline_position(Gtk::BASELINE_POSITION_TOP);
  label_->get_style_context()->add_class("kit-fact-label");
  label_->set_xalign(0);
  value_->get_style_context()->add_class("kit-fact-value");
  if (mono) value_->get_style_context()->add_class("kit-mono");
  value_->set_xalign(1);
  // xalign moves the text block; only justification right-aligns its wrapped lines.
  value_->set_justify(Gtk::JUSTIFY_RIGHT);
  value_->set_line_wrap(true);
  value_->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  value_->set_selectable(true);
  // Must follow set_selectable, which turns focusability on; this keeps the value out of the Tab
  // order.
  value_->set_can_focus(false);
  pack_start(*label_, Gtk::PACK_SHRINK);
  pack_start(*value_, Gtk::PACK_EXPAND_WIDGET);
}

}  // namespace ui::kit
