#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/DisplayInfo.h"

namespace ui::displays {

// The facts of a display inspector and their small texts.
// The manufacturer: the table's name for the PNP code, the code itself, or
// "Hersteller unbekannt".
std::string manufacturerLine(std::uint32_t vendorID);
// "60 Hz" (rounded, halves away from zero; "— Hz" when no number).
std::string refreshText(double hz);
// "Hochformat" or "Querformat" (a square counts as landscape), with " (90° gedreht)" when
// turned.
std::string orientationText(const core::DisplayInfo& display);
// "x, y" and " · Primärdisplay" for the main display.
std::string positionText(const core::DisplayInfo& display);
// "60 fps" (rounded, halves away from zero; "— fps" when no number).
std::string fpsText(double fps);
// The explanation under the playback mode.
std::string playbackExplanation(const std::string& playback);
// The move button's title: a swap when the target plays a screen, else a plain choice.
std::string moveTitle(int number, const std::string& targetName,
                      const std::optional<std::string>& assignedName);

}  // namespace ui::displays
