#pragma once

// ui/displays: the displays page and the identify cards. GTK and gtkmm; includes ui/kit, app/
// and lower.

#include <memory>

#include <cairomm/context.h>

#include "core/DisplayInfo.h"
#include "core/IdentifyOverlay.h"

namespace ui::displays {

// The card's size in points.
constexpr int kIdentifyCardWidth = 460;
constexpr int kIdentifyCardHeight = 300;

// Paints one card of `width` × `height`: the number large in the accent colour, the display's
// name, its mode line; a 3-point accent border along the inside of the edge.
void drawIdentifyCard(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height, int number,
                      const core::DisplayInfo& info);

// A borderless card window centred on the entry's screen, above all other windows, letting
// every click through; none without a screen. Hand to `core::IdentifyOverlay`.
std::unique_ptr<core::IdentifyOverlay::Card> makeIdentifyCard(
    const core::IdentifyOverlay::Entry& entry);

}  // namespace ui::displays
