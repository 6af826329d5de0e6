/*
 * Turns displays, assignments and account screens into the German wording of the page, and decides
 * what the inspector pane is about. Most functions depend on their arguments alone; the statusTag
 * overload that takes the state gathers the inputs and passes them to the one holding the rules.
 * Names that come from outside go through shown before they are joined with fixed text.
 */
#include "ui/displays/DisplaysText.h"

#include <algorithm>

#include "core/LogText.h"

namespace ui::displays {

using Tone = kit::StatusTag::Tone;
using Phase = playback::PlayerStatus::Phase;

std::string shown(std::string_view text) {
  // The npos passes no length limit, and the UTF-8 repair runs last, on the text as it will be
  // returned.
  return core::validUtf8(core::oneLine(text, std::string::npos));
}

std::string displaysSubtitle(int displays, int assigned) {
  return std::to_string(displays) + (displays == 1 ? " Display" : " Displays") + " verbunden · " +
         std::to_string(assigned) + " mit QUORVEL-Bildschirm";
}

std::string kioskTooltip(bool pinStored) {
  if (pinStored) return "Verwaltung öffnen: Strg+Alt+Super+K und PIN";
  return "Bitte zuerst unter „Einstellungen“ eine Verwaltungs-PIN festlegen.";
}

Tag statusTag(const std::optional<core::Assignment>& assignment, bool removedInAccount,
              Phase phase) {
  // The order of these checks is the priority: an assignment that is both removed from the account
  // and disabled reads "In QUORVEL entfernt", not "Angehalten".
  if (!assignment) return {"Nicht zugewiesen", Tone::neutral};
  if (removedInAccount) return {"In QUORVEL entfernt", Tone::fail};
  if (!assignment->enabled) return {"Angehalten", Tone::neutral};
  switch (phase) {
    case Phase::running:
      return {"Aktiv", Tone::online};
    case Phase::recovering:
      return {"Wiedergabefehler", Tone::fail};
    case Phase::stopped:
    case Phase::loading:
      break;
  }
  return {"Wird gestartet", Tone::neutral};
}

Tag statusTag(app::AppState& state, const core::DisplayInfo& display) {
  auto a = state.displays().assignment(display.key);
  // Without an assignment there is no device ID to look up a player by. The two fillers have no
  // effect, because the missing assignment is tested first.
  if (!a) return statusTag(a, false, Phase::stopped);
  return statusTag(a, state.session().isRemovedInAccount(*a),
                   state.displays().playerStatuses->of(a->deviceID).phase);
}

InspectorChoice inspectorChoice(const std::optional<std::string>& selectedRemoteID,
                                const std::vector<server::RemoteDevice>& otherScreens,
                                const std::optional<std::string>& selectedDisplayKey,
                                const std::vector<core::DisplayInfo>& displays) {
  // An ID that is no longer in its list counts as no selection, so a stale account screen gives
  // way to a selected display that is attached.
  if (selectedRemoteID && std::any_of(otherScreens.begin(), otherScreens.end(),
                                      [&](const auto& d) { return d.id == *selectedRemoteID; })) {
    return InspectorChoice::otherScreen;
  }
  if (selectedDisplayKey && std::any_of(displays.begin(), displays.end(), [&](const auto& d) {
        return d.key == *selectedDisplayKey;
      })) {
    return InspectorChoice::display;
  }
  return InspectorChoice::nothing;
}

std::string screenTitle(const server::RemoteDevice& device) {
  return shown(device.name.value_or(device.device_code));
}

std::string remoteSubtitle(const server::RemoteDevice& device,
                           const std::vector<server::RemotePage>& pages) {
  const std::string kind = server::RemoteDevice::kindLabel(device.user_agent);
  // Progress replaces the content while work remains: 3 of 10 gives "Wird vorbereitet (3 von 10)".
  // At 10 of 10 the normal content returns.
  if (const auto& p = device.prerender; p && p->ready < p->total) {
    return kind + " · Wird vorbereitet (" + std::to_string(p->ready) + " von " +
           std::to_string(p->total) + ")";
  }
  std::string content;
  if (device.group_id) {
    content = "Teil einer Bildschirmwand";
  } else if (device.page_ids && !device.page_ids->empty()) {
    const auto& first = device.page_ids->front();
    // The first page names the content and the rest are counted: three IDs with "Start" in front
    // give "Start + 2 weitere". A page that is not in the list or has no name becomes "Seite".
    auto page =
        std::find_if(pages.begin(), pages.end(), [&](const auto& p) { return p.id == first; });
    content = page != pages.end() && page->name ? shown(*page->name) : "Seite";
    if (device.page_ids->size() > 1) {
      content += " + " + std::to_string(device.page_ids->size() - 1) + " weitere";
    }
  } else {
    content = "Keine Seite im Ablauf";
  }
  return kind + " · " + content;
}

std::string pageVideosFact(const core::AppConfig& config) {
  // Unset options have different defaults: renderVideos counts as off, render4K as on.
  if (config.renderVideos.value_or(false)) {
    return config.render4K.value_or(true) ? "von diesem Rechner, bis 4K"
                                          : "von diesem Rechner, bis Full HD";
  }
  return "vom QUORVEL-Server";
}

std::string detachedDetail(const core::Assignment& assignment) {
  return "Zuletzt mit „" + shown(assignment.fingerprint.name) +
         "“ verbunden · Wiedergabe startet nach dem erneuten Anschließen automatisch";
}

std::string moreRows(std::size_t leftOut) {
  return "… und " + std::to_string(leftOut) + " weitere";
}

}  // namespace ui::displays
