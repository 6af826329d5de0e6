#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/Records.h"

namespace ui::displays {

// What the take-over list shows: nothing without candidates, the confirmation while `confirm`
// names a candidate, else the rows.
enum class TakeoverShows { nothing, choosing, confirming };
TakeoverShows takeoverShows(const std::vector<server::RemoteDevice>& candidates,
                            const std::optional<std::string>& confirm);
// "„Name“ wird auf diesem Display abgespielt — …".
std::string takeoverConfirmation(const server::RemoteDevice& device);
// "3 Seiten", with " · in einer Bildschirmwand" for a screen of a video wall.
std::string takeoverRowDetail(const server::RemoteDevice& device);

// The option of a segmented choice that is shown selected; none when no value matches.
std::optional<std::size_t> selectedSegment(const std::vector<std::string>& values,
                                           const std::string& selection);

}  // namespace ui::displays
