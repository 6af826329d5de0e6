/*
 * Holds the rules of the assignment step as functions of plain values, so the same input gives the
 * same answer.
 */
#include "ui/shell/AssignText.h"

#include <algorithm>

namespace ui::shell {

std::vector<core::DisplayInfo> freeDisplays(const std::vector<core::DisplayInfo>& displays,
                                            const std::vector<core::Assignment>& assignments) {
  std::vector<core::DisplayInfo> out;
  for (const auto& d : displays) {
    // Keys are compared, so an assignment to a display that is not attached changes nothing.
    bool assigned = std::any_of(assignments.begin(), assignments.end(),
                                [&](const auto& a) { return a.displayKey == d.key; });
    if (!assigned) out.push_back(d);
  }
  return out;
}

std::optional<std::string> bulkTitle(int freeCount, bool busy) {
  // Tested before `busy`: with one free display left there is no title even while a screen is
  // being created.
  if (freeCount < 2) return std::nullopt;
  if (busy) return "Bildschirm wird erstellt …";
  return "Für " + std::to_string(freeCount) + " freie Displays Bildschirme erstellen";
}

RowForm rowForm(bool assigned, bool takeoverOpen) {
  if (assigned) return RowForm::assigned;
  return takeoverOpen ? RowForm::freeWithList : RowForm::free;
}

// The confirmation is cleared in both directions, so a reopened list does not start with an old
// question.
RowInput toggledTakeover(RowInput input) { return {!input.takeover, std::nullopt}; }

}  // namespace ui::shell
