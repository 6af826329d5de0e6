/*
 * Turns one set of facts into the plain rows and buttons of the inspector, without touching a
 * widget. Whether there is an assignment picks the branch: with one, the status rows and move
 * buttons are filled and the reattach list stays empty; without one it is the reverse. The
 * display's own rows are added in both cases. The order in which rows are pushed is the order in
 * the card, and since cards compare by value, a changed order counts as a change.
 */
#include "ui/displays/InspectorCard.h"

#include <algorithm>

#include "ui/displays/InspectorText.h"

namespace ui::displays {
namespace {

using Phase = playback::PlayerStatus::Phase;

// Dereferences the assignment unchecked, so it may run only when there is one; `inspectorCard`
// tests that first.
std::vector<CardRow> statusRows(const InspectorFacts& facts) {
  const auto& a = *facts.assignment;
  const auto& player = facts.player;
  std::vector<CardRow> rows{{RowKind::code, "Code", shown(a.deviceCode)}};
  // A present `false` still makes a row, with the other text; only an empty optional drops it.
  if (facts.accountOnline) {
    rows.push_back({RowKind::fact, "Status in QUORVEL",
                    *facts.accountOnline ? "online" : "Status noch nicht gemeldet"});
  }
  if (player.fps) rows.push_back({RowKind::fact, "Wiedergabebildrate", fpsText(*player.fps)});
  if (player.recoveries >= 1) {
    rows.push_back({RowKind::fact, "Automatische Wiederherstellungen",
                    std::to_string(player.recoveries) + "-mal"});
  }
  // Both conditions are needed: an error still held in another phase makes no row.
  if (player.phase == Phase::recovering && player.lastError) {
    rows.push_back({RowKind::error, "", shown(*player.lastError)});
  }
  return rows;
}

std::vector<MoveLine> moveLines(const InspectorFacts& facts) {
  std::vector<MoveLine> lines;
  for (const auto& target : facts.displays) {
    // The screen is already on this display, so it is no target for a move.
    if (target.key == facts.display.key) continue;
    lines.push_back({target.key, moveTitle(target.number, target.name, target.screen)});
  }
  return lines;
}

std::vector<CardRow> displayRows(const core::DisplayInfo& d) {
  std::vector<CardRow> rows{
      {RowKind::fact, "Auflösung",
       std::to_string(d.pixelWidth) + " × " + std::to_string(d.pixelHeight)},
      {RowKind::fact, "Bildwiederholrate", refreshText(d.refreshHz)},
      {RowKind::fact, "Bildschirmausrichtung", orientationText(d)},
      {RowKind::fact, "Position", positionText(d)},
      {RowKind::fact, "Anschluss", d.connection ? shown(*d.connection) : "Nicht verfügbar"},
  };
  if (d.adapter) {
    // A guess changes the label only; the value is shown either way.
    rows.push_back({RowKind::fact, d.adapterIsGuess ? "Vermuteter Anschluss" : "Verbunden über",
                    shown(*d.adapter)});
  }
  rows.push_back({RowKind::code, "Display-Kennung", d.key});
  if (d.isMirrored) {
    rows.push_back({RowKind::warning, "",
                    "Dieses Display spiegelt den Inhalt eines anderen Displays. Für "
                    "unterschiedliche Inhalte deaktivieren Sie die Bildschirmsynchronisierung in "
                    "den Displayeinstellungen des Systems."});
  }
  return rows;
}

}  // namespace

InspectorCard inspectorCard(const InspectorFacts& facts) {
  InspectorCard card;
  card.tag = statusTag(facts.assignment, facts.removedInAccount, facts.player.phase);
  if (facts.assignment) {
    card.status = statusRows(facts);
    card.moves = moveLines(facts);
  } else {
    const auto& detached = facts.detached;
    // 23 detached assignments give 20 buttons and 3 left out. The count is at most the size, so
    // the unsigned subtraction below cannot wrap.
    const std::size_t count = std::min(detached.size(), InspectorCard::kMaxReattach);
    for (std::size_t i = 0; i < count; ++i) {
      const auto& d = detached[i];
      card.reattach.push_back({d.deviceID, "„" + shown(d.name) + "“ (zuletzt auf „" +
                                               shown(d.fingerprint.name) + "“)"});
    }
    card.reattachLeftOut = detached.size() - count;
  }
  card.facts = displayRows(facts.display);
  return card;
}

}  // namespace ui::displays
