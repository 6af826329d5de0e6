#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/AppConfig.h"
#include "core/DisplayInfo.h"

namespace ui::shell {

// The setup wizard's assignment step, made from plain values.

// The displays, in their order, that no saved assignment names.
std::vector<core::DisplayInfo> freeDisplays(const std::vector<core::DisplayInfo>& displays,
                                            const std::vector<core::Assignment>& assignments);

// The title of the button that creates screens for all free displays; none (no button) for
// fewer than two free displays.
std::optional<std::string> bulkTitle(int freeCount, bool busy);

// What a display's row shows: the ways to give it a screen, the same with the take-over list
// open below, or its screen.
enum class RowForm { free, freeWithList, assigned };
RowForm rowForm(bool assigned, bool takeoverOpen);

// A row's own input besides the typed name: whether the take-over list is open and which
// account screen it asks to confirm.
struct RowInput {
  bool takeover = false;
  std::optional<std::string> confirm;
  friend bool operator==(const RowInput&, const RowInput&) = default;
};
// "Vorhandenen übernehmen": the list opens or closes, and a pending confirmation goes.
RowInput toggledTakeover(RowInput input);

}  // namespace ui::shell
