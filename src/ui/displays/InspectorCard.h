#pragma once

// What the display inspector shows beyond its fixed parts, made from the state as plain values:
// the status rows of the display's screen, the displays that screen may move to, the saved
// assignments the display may take, and the display's own facts. The inspector draws these
// rows and keeps them in place while they stay, so they are tested as a table.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/AppConfig.h"
#include "core/DisplayInfo.h"
#include "playback/PlayerStatus.h"
#include "ui/displays/DisplaysText.h"

namespace ui::displays {

// How a row is drawn.
enum class RowKind {
  fact,     // a label and its value
  code,     // a label and its value in the monospaced face
  error,    // a text alone, in the danger colour
  warning,  // a text alone, in the warning colour
};

// One row: a fact with its label, or a text alone (no label).
struct CardRow {
  RowKind kind = RowKind::fact;
  std::string label;
  std::string value;
  bool operator==(const CardRow&) const = default;
};

// A button that moves the inspected display's screen onto another display.
struct MoveLine {
  std::string displayKey;
  std::string title;
  bool operator==(const MoveLine&) const = default;
};

// A button that puts a detached assignment onto the inspected display.
struct ReattachLine {
  std::string deviceID;
  std::string title;
  bool operator==(const ReattachLine&) const = default;
};

// An attached display as the move buttons name it.
struct DisplayEntry {
  std::string key;
  std::string name;
  int number = 0;
  std::optional<std::string> screen;  // the name of the screen assigned to it; none: free
};

// What the card is made from.
struct InspectorFacts {
  core::DisplayInfo display;
  std::optional<core::Assignment> assignment;
  bool removedInAccount = false;
  std::optional<bool> accountOnline;   // the account screen's flag; none: not in the account list
  playback::PlayerStatus player;       // of the assignment's player
  std::vector<DisplayEntry> displays;  // every attached display, in order
  std::vector<core::Assignment> detached;  // saved assignments whose display is not attached
};

// What the inspector shows.
struct InspectorCard {
  // Detached assignments offered by a button each; the rest are counted below them.
  static constexpr std::size_t kMaxReattach = 20;

  Tag tag;                             // the status tag, as the display's tile shows it
  std::vector<CardRow> status;         // below the status tag; none without an assignment
  std::vector<MoveLine> moves;         // the other displays; none without an assignment
  std::vector<ReattachLine> reattach;  // only without an assignment
  std::size_t reattachLeftOut = 0;     // detached assignments beyond the buttons
  std::vector<CardRow> facts;          // the display's own, for every display
  bool operator==(const InspectorCard&) const = default;
};

InspectorCard inspectorCard(const InspectorFacts& facts);

}  // namespace ui::displays
