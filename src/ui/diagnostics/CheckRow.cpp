/*
 * Lays out one check as a horizontal row: the mark in a fixed frame, then title above detail
 * taking the spare width, then a button if the check carries a fix. The texts for status and fix
 * come from the plain functions of DiagnosticsText, so the row only arranges and styles them. A
 * click hands the fix to the state's checks; the row does not change itself and relies on being
 * replaced.
 */
#include "ui/diagnostics/CheckRow.h"

#include <gtkmm/label.h>

#include "ui/diagnostics/DiagnosticsText.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/Images.h"
#include "ui/kit/Text.h"

namespace ui::diagnostics {

namespace {

constexpr int kMarkPixels = 14;  // 13 nominal

kit::Mark markOf(Check::Status status) {
  switch (status) {
    case Check::Status::ok:
      return kit::Mark::ok;
    case Check::Status::info:
      return kit::Mark::info;
    case Check::Status::warn:
      return kit::Mark::warn;
    case Check::Status::fail:
      return kit::Mark::fail;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn about a missing case.
  return kit::Mark::info;
}

}  // namespace

// The argument is moved into check_ here, so the body must read check_ and not check.
CheckRow::CheckRow(app::AppState& state, Check check)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12), check_(std::move(check)) {
  set_margin_start(14);
  set_margin_end(14);
  set_margin_top(10);
  set_margin_bottom(10);

  auto* markFrame = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  // The frame has a fixed minimum size, so titles of different rows start at the same x although
  // the marks differ.
  markFrame->set_size_request(18, 20);
  markFrame->set_valign(Gtk::ALIGN_START);
  auto* mark = kit::makeMark(markOf(check_.status), kMarkPixels, statusName(check_.status));
  mark->set_halign(Gtk::ALIGN_CENTER);
  mark->set_valign(Gtk::ALIGN_CENTER);
  markFrame->pack_start(*mark, Gtk::PACK_EXPAND_WIDGET);
  mark_ = mark;
  pack_start(*markFrame, Gtk::PACK_SHRINK);

  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* title = Gtk::make_managed<Gtk::Label>(check_.title);
  title->get_style_context()->add_class("diag-row-title");
  kit::setType(*title, kit::Type::bodyMedium);
  title->set_xalign(0);
  title->set_line_wrap(true);
  auto* detail = Gtk::make_managed<Gtk::Label>(check_.detail);
  detail->get_style_context()->add_class("diag-detail");
  kit::setType(*detail, kit::Type::footnote);
  detail->set_xalign(0);
  detail->set_line_wrap(true);
  // Breaks inside a word when it is wider than the row, as a long path can be.
  detail->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  detail->set_selectable(true);
  // Must follow set_selectable, which makes a label focusable; without this the Tab key would stop
  // at each detail.
  detail->set_can_focus(false);
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  texts->pack_start(*detail, Gtk::PACK_SHRINK);
  texts->set_valign(Gtk::ALIGN_START);
  pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

  if (check_.fix) {
    auto* button = Gtk::make_managed<kit::AppButton>(fixLabel(*check_.fix),
                                                     kit::AppButton::Kind::secondary, true);
    button->set_valign(Gtk::ALIGN_START);
    button->set_margin_start(12);  // the gap of at least 12 before the button
    // The row may be rebuilt by what the fix changes; the fix is taken by value.
    button->signal_clicked().connect([&state, fix = *check_.fix] { state.checks().applyFix(fix); });
    fixButton_ = button;
    pack_start(*button, Gtk::PACK_SHRINK);
  }
}

}  // namespace ui::diagnostics
