/*
 * Makes one row for each entry, time first and then text, in the order given. Filtering and
 * limiting are done before by shownLogEntries, and the list is filled only here, so a changed log
 * needs a new LogList.
 */
#include "ui/diagnostics/LogList.h"

#include <gtkmm/label.h>

#include "ui/diagnostics/DiagnosticsText.h"
#include "ui/kit/Baselines.h"
#include "ui/kit/Text.h"

namespace ui::diagnostics {

LogList::LogList(const std::vector<core::Log::Entry>& entries)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  get_style_context()->add_class("diag-log");
  set_hexpand(true);
  if (entries.empty()) {
    auto* empty = Gtk::make_managed<Gtk::Label>("Keine Einträge vorhanden.");
    empty->get_style_context()->add_class("diag-log-empty");
    kit::setType(*empty, kit::Type::footnote);
    empty->set_xalign(0);
    empty->set_margin_start(12);
    empty->set_margin_end(12);
    empty->set_margin_top(12);
    empty->set_margin_bottom(12);
    pack_start(*empty, Gtk::PACK_SHRINK);
    // Leaves rows_ at 0, so rows() counts entries and not the placeholder.
    return;
  }
  for (const auto& entry : entries) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    row->set_margin_start(12);
    row->set_margin_end(12);
    row->set_margin_top(4);
    row->set_margin_bottom(4);
    // With the baseline at the top, the time stays beside the first line of a text that wraps.
    row->set_baseline_position(Gtk::BASELINE_POSITION_TOP);
    auto* time = kit::makeBaselineLabel(logTime(entry));
    time->get_style_context()->add_class("diag-log-time");
    auto* text = kit::makeBaselineLabel(entry.text);
    auto style = text->get_style_context();
    style->add_class("diag-log-text");
    // Info entries match neither test and keep the plain text colour.
    if (entry.level == core::Log::Level::warn) style->add_class("diag-warn");
    if (entry.level == core::Log::Level::error) style->add_class("diag-error");
    text->set_xalign(0);
    text->set_line_wrap(true);
    text->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    text->set_selectable(true);
    // Comes after set_selectable, which turns focus on; text can still be selected with the mouse.
    text->set_can_focus(false);
    row->pack_start(*time, Gtk::PACK_SHRINK);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    pack_start(*row, Gtk::PACK_SHRINK);
    ++rows_;
  }
}

}  // namespace ui::diagnostics
