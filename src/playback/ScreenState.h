#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "playback/Plan.h"

namespace playback {

// What the server says of one screen's playback, read once where it comes in (a poll reply or
// the stored "screen.json") and kept typed from then on.
struct ScreenState {
  std::string rev;
  // The page list as sent, at most kMaxPlanPages pages: its entries depend on the local videos
  // of the moment, so PlanEntry::parseList reads it each time the list is used.
  nlohmann::json pages = nlohmann::json::array();
  // The screen's part of a video wall; none when missing or unreadable.
  std::optional<WallViewport> viewport;
  // The wall's common start (milliseconds since 1970); 0 without a viewport or a positive
  // anchor.
  double syncAnchorMs = 0;

  // A screen.json of the screen `code`; an unreadable file or one of another screen gives the
  // empty state.
  static ScreenState fromStored(std::string_view text, const std::string& code);
  // The file's contents for the screen `code`: "code", "rev", "pages" and, when set,
  // "viewport" and "sync".
  nlohmann::json stored(const std::string& code) const;

  // A wall display: a viewport and a start to keep time with.
  bool wall() const { return viewport && syncAnchorMs > 0; }
  bool operator==(const ScreenState&) const = default;
};

// A poll reply: "ok" with a list, "unchanged", or anything else (the web player then shows).
struct ScreenReply {
  std::string status;
  ScreenState state;
  // Why the list cannot be taken (more pages than any screen plays); empty when it can.
  std::string refusal;

  static ScreenReply parse(const nlohmann::json& body);
};

}  // namespace playback
