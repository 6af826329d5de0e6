/*
 * Turns a list of plain row values into widgets, with `makeRow` building a row for a new key and
 * `setValue` changing the text of one that stays.
 */
#include "ui/displays/CardRows.h"

#include <memory>

#include <gtkmm/label.h>

#include "ui/kit/FactRow.h"
#include "ui/kit/Text.h"

namespace ui::displays {
namespace {

using kit::Lines;
using kit::styleText;

std::unique_ptr<Gtk::Widget> makeRow(const CardRow& row) {
  switch (row.kind) {
    case RowKind::fact:
    case RowKind::code:
      return std::make_unique<kit::FactRow>(row.label, row.value, row.kind == RowKind::code);
    case RowKind::error:
    case RowKind::warning:
      break;
  }
  auto text = std::make_unique<Gtk::Label>(row.value);
  const bool error = row.kind == RowKind::error;
  styleText(*text, kit::Type::caption, error ? kit::TextTone::danger : kit::TextTone::warning,
            Lines::wrap);
  return text;
}

void setValue(Gtk::Widget& widget, const CardRow& row) {
  if (auto* fact = dynamic_cast<kit::FactRow*>(&widget)) {
    fact->setValue(row.value);
  } else if (auto* text = dynamic_cast<Gtk::Label*>(&widget)) {
    text->set_text(row.value);
  }
}

}  // namespace

CardRows::CardRows() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4) {}

void CardRows::update(const std::vector<CardRow>& rows) {
  rows_.update(
      rows,
      [](const CardRow& row) {
        // Kind is part of the key because `makeRow` fixes the code flag and the text tone at
        // construction. A warning that becomes an error with the same label therefore gets a new
        // widget, not just a new text.
        return std::pair{row.kind, row.label};
      },
      makeRow, setValue);
}

}  // namespace ui::displays
