/*
 * Decides what the take-over list displays and words its texts, as plain functions of their
 * arguments without widgets or state of their own.
 */
#include "ui/displays/TakeoverText.h"

#include <algorithm>

#include "ui/displays/DisplaysText.h"

namespace ui::displays {

TakeoverShows takeoverShows(const std::vector<server::RemoteDevice>& candidates,
                            const std::optional<std::string>& confirm) {
  if (candidates.empty()) return TakeoverShows::nothing;
  // An id that has left the candidates, say because its screen was removed meanwhile, counts as no
  // choice, so the list returns to its rows. The caller relies on this when it looks the id up.
  if (confirm && std::any_of(candidates.begin(), candidates.end(),
                             [&](const auto& d) { return d.id == *confirm; })) {
    return TakeoverShows::confirming;
  }
  return TakeoverShows::choosing;
}

std::string takeoverConfirmation(const server::RemoteDevice& device) {
  return "„" + screenTitle(device) +
         "“ wird auf diesem Display abgespielt — mit seinem Ablauf, seinen Einstellungen" +
         (device.group_id ? " und seinem Platz in der Bildschirmwand" : "") +
         ". Das bisherige Gerät zeigt danach wieder einen Verbindungscode.";
}

std::string takeoverRowDetail(const server::RemoteDevice& device) {
  // A device without a page list counts as zero pages and reads "0 Seiten"; only exactly one page
  // takes the singular.
  std::size_t n = device.page_ids ? device.page_ids->size() : 0;
  return std::to_string(n) + (n == 1 ? " Seite" : " Seiten") +
         (device.group_id ? " · in einer Bildschirmwand" : "");
}

std::optional<std::size_t> selectedSegment(const std::vector<std::string>& values,
                                           const std::string& selection) {
  // The first match wins if a value occurs twice: "b" in {"a", "b", "b"} gives 1.
  auto it = std::find(values.begin(), values.end(), selection);
  if (it == values.end()) return std::nullopt;
  return std::size_t(it - values.begin());
}

}  // namespace ui::displays
