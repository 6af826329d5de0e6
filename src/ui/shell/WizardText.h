#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/DisplayInfo.h"
#include "core/HardwareSnapshot.h"
#include "diagnostics/HardwareProbe.h"

namespace ui::shell::wizard {

// The texts of the wizard's first steps. Every text from outside (display names, connection
// and adapter labels, device names, the account's e-mail) comes out fit for a label: control
// characters become blanks and broken UTF-8 is mended.

// "Angemeldet: " and the account's e-mail (empty without an account).
std::string signedInLine(const std::optional<std::string>& email);

// A display's name line: its manufacturer, a blank, its name.
std::string displayTitle(const core::DisplayInfo& display);
// "2560 × 1440 · 60 Hz · Querformat · DisplayPort über USB-C · Primärdisplay": pixels, the
// rounded refresh rate, the orientation (a square display is "Querformat"), the connection,
// the adapter ("vermutlich über …" when only guessed) and "Primärdisplay", each when known.
std::string displayDetail(const core::DisplayInfo& display);

// Whether the row of `displays[index]` has a hairline below it: every row but those of the last
// display's key.
bool hairlineAfter(const std::vector<core::DisplayInfo>& displays, std::size_t index);

// The docks and adapters found: the Thunderbolt devices, else the USB docks, joined with
// " · "; a note that passive adapters may not show when there is none.
std::string dockList(const core::HardwareSnapshot& snapshot);

// What the wizard says about attached DisplayLink adapters and their agent; none without
// adapters (and without a snapshot).
struct DisplayLinkNote {
  std::string text;
  bool warning = false;  // amber, else the secondary text colour
  friend bool operator==(const DisplayLinkNote&, const DisplayLinkNote&) = default;
};
std::optional<DisplayLinkNote> displayLinkNote(const diagnostics::DisplayLinkAgent& agent);

}  // namespace ui::shell::wizard
