// The display inspector's card, made from plain facts: which status rows, move buttons,
// re-attach buttons and display facts it shows, and what they say.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/displays/InspectorCard.h"

namespace {

using namespace ui::displays;
using Phase = playback::PlayerStatus::Phase;
using Tone = ui::kit::StatusTag::Tone;
using Rows = std::vector<CardRow>;

// The values are picked so that a wrong source shows. The layout size of 1920 × 1080 differs from
// the pixel size, and the resolution row in DisplayFacts expects the pixels, "3840 × 2160". The
// rate 59.94 has to come out rounded, as "60 Hz". Changing a value here changes the expected rows
// there.
core::DisplayInfo panel() {
  core::DisplayInfo d;
  d.key = "10ac-a0c4-1";
  d.name = "DELL U2720Q";
  d.x = 0;
  d.y = 0;
  d.width = 1920;
  d.height = 1080;
  d.pixelWidth = 3840;
  d.pixelHeight = 2160;
  d.refreshHz = 59.94;
  d.isMain = true;
  d.connection = "DP-1";
  return d;
}

// The device code is the one the expected code row in StatusRows repeats. The fingerprint's name
// is the display the screen was last on, which the re-attach text quotes.
core::Assignment screen(const std::string& id, const std::string& name) {
  core::Assignment a;
  a.deviceID = id;
  a.deviceCode = "EING4NG";
  a.name = name;
  a.fingerprint.name = "Alt";
  return a;
}

// What a case leaves out stays unset or zero, and the card then has no row for it: no frame rate
// without `fps`, no recovery row at zero.
playback::PlayerStatus player(Phase phase, std::optional<double> fps = std::nullopt,
                              int recoveries = 0, std::optional<std::string> error = std::nullopt) {
  playback::PlayerStatus p;
  p.phase = phase;
  p.fps = fps;
  p.recoveries = recoveries;
  p.lastError = std::move(error);
  return p;
}

// The status rows and tag of an assigned display.
TEST(InspectorCard, StatusRows) {
  const CardRow code{RowKind::code, "Code", "EING4NG"};
  // `online` has three states: unset gives no account row, false gives "Status noch nicht
  // gemeldet", true gives "online".
  struct Case {
    const char* name;
    bool removed;
    std::optional<bool> online;
    playback::PlayerStatus player;
    Tag tag;
    Rows rows;
  };
  // Rows are compared as whole lists, so their order counts and an extra row fails: code, account
  // status, frame rate, recoveries, error. The frame rate is rounded, 59.6 to "60 fps". The error
  // "vorbei" gets no row because its player is running again, while its recovery count stays. A
  // removed screen is tagged as removed although its player runs.
  const std::vector<Case> cases = {
      {"fresh: the code alone",
       false,
       std::nullopt,
       player(Phase::stopped),
       {"Wird gestartet", Tone::neutral},
       {code}},
      {"in the account, not yet reported",
       false,
       false,
       player(Phase::loading),
       {"Wird gestartet", Tone::neutral},
       {code, {RowKind::fact, "Status in QUORVEL", "Status noch nicht gemeldet"}}},
      {"playing with a frame rate",
       false,
       true,
       player(Phase::running, 59.6),
       {"Aktiv", Tone::online},
       {code,
        {RowKind::fact, "Status in QUORVEL", "online"},
        {RowKind::fact, "Wiedergabebildrate", "60 fps"}}},
      {"recovering with its error",
       false,
       true,
       player(Phase::recovering, std::nullopt, 3, "Seite antwortet nicht"),
       {"Wiedergabefehler", Tone::fail},
       {code,
        {RowKind::fact, "Status in QUORVEL", "online"},
        {RowKind::fact, "Automatische Wiederherstellungen", "3-mal"},
        {RowKind::error, "", "Seite antwortet nicht"}}},
      {"an old error once running again",
       false,
       std::nullopt,
       player(Phase::running, 30.0, 1, "vorbei"),
       {"Aktiv", Tone::online},
       {code,
        {RowKind::fact, "Wiedergabebildrate", "30 fps"},
        {RowKind::fact, "Automatische Wiederherstellungen", "1-mal"}}},
      {"removed in the account",
       true,
       std::nullopt,
       player(Phase::running),
       {"In QUORVEL entfernt", Tone::fail},
       {code}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InspectorFacts facts;
    facts.display = panel();
    facts.assignment = screen("dev-1", "Eingang");
    facts.removedInAccount = c.removed;
    facts.accountOnline = c.online;
    facts.player = c.player;
    const auto card = inspectorCard(facts);
    EXPECT_EQ(card.tag, c.tag);
    EXPECT_EQ(card.status, c.rows);
    EXPECT_TRUE(card.reattach.empty());
  }

  // A stopped screen says so whatever its player does; a free display has no status rows.
  InspectorFacts stopped;
  stopped.display = panel();
  stopped.assignment = screen("dev-1", "Eingang");
  stopped.assignment->enabled = false;
  // A running player would give "Aktiv" on an enabled assignment, so this shows that the
  // switched-off assignment is considered first.
  stopped.player = player(Phase::running);
  EXPECT_EQ(inspectorCard(stopped).tag, (Tag{"Angehalten", Tone::neutral}));
  InspectorFacts free;
  free.display = panel();
  // On an assigned display this player would add a frame rate row and a recovery row; without an
  // assignment neither may appear.
  free.player = player(Phase::running, 60.0, 2);
  EXPECT_TRUE(inspectorCard(free).status.empty());
  EXPECT_EQ(inspectorCard(free).tag.text, "Nicht zugewiesen");
}

// One move button per other attached display, in their order: a swap for a display that plays
// a screen, a plain choice for a free one; none for a free display.
TEST(InspectorCard, MoveLines) {
  InspectorFacts facts;
  facts.display = panel();
  // Each entry holds key, name, display number and the name of the screen playing there, unset
  // when free. The list includes the inspected display itself, which must get no button.
  facts.displays = {{"links", "Links", 2, std::nullopt},
                    {facts.display.key, facts.display.name, 1, "Eingang"},
                    {"theke", "Theke", 3, "Theke\nunten"}};
  EXPECT_TRUE(inspectorCard(facts).moves.empty());

  facts.assignment = screen("dev-1", "Eingang");
  // The number comes from the entry, not from its place in the list: "links" stands first but is
  // display 2. The line break in "Theke\nunten" becomes a space, so the title stays on one line.
  EXPECT_EQ(inspectorCard(facts).moves,
            (std::vector<MoveLine>{{"links", "Display 2 auswählen (Links)"},
                                   {"theke", "Mit Display 3 tauschen („Theke unten“)"}}));
  facts.displays = {{facts.display.key, facts.display.name, 1, "Eingang"}};
  EXPECT_TRUE(inspectorCard(facts).moves.empty());
}

// A free display offers the detached assignments, the first 20 by a button each and the rest
// counted; an assigned one offers none.
TEST(InspectorCard, ReattachLines) {
  InspectorFacts facts;
  facts.display = panel();
  // The ids run from d0 to d21, two more than the card shows, so 22 - 20 = 2 are left out.
  for (int i = 0; i < 22; ++i) facts.detached.push_back(screen("d" + std::to_string(i), "S"));
  facts.detached[0].name = "Eingang";
  // The tab must come out as a space in the button's text.
  facts.detached[0].fingerprint.name = "LG\tUltra";
  auto card = inspectorCard(facts);
  // This has to stop the test on failure, since the lines below read entries 0 and 19.
  ASSERT_EQ(card.reattach.size(), InspectorCard::kMaxReattach);
  EXPECT_EQ(card.reattach[0], (ReattachLine{"d0", "„Eingang“ (zuletzt auf „LG Ultra“)"}));
  EXPECT_EQ(card.reattach[19].deviceID, "d19");
  EXPECT_EQ(card.reattachLeftOut, 2u);

  facts.detached.resize(3);
  card = inspectorCard(facts);
  EXPECT_EQ(card.reattach.size(), 3u);
  EXPECT_EQ(card.reattachLeftOut, 0u);

  // Three detached assignments are still in the facts, so the assignment alone is what empties the
  // list and the count.
  facts.assignment = screen("dev-1", "Eingang");
  card = inspectorCard(facts);
  EXPECT_TRUE(card.reattach.empty());
  EXPECT_EQ(card.reattachLeftOut, 0u);
}

// The display's own facts, shown assigned or not; the adapter row only with an adapter, the
// mirror warning last and only for a mirrored display.
TEST(InspectorCard, DisplayFacts) {
  const Rows common = {
      {RowKind::fact, "Auflösung", "3840 × 2160"},
      {RowKind::fact, "Bildwiederholrate", "60 Hz"},
      {RowKind::fact, "Bildschirmausrichtung", "Querformat"},
      {RowKind::fact, "Position", "0, 0 · Primärdisplay"},
  };
  const CardRow key{RowKind::code, "Display-Kennung", "10ac-a0c4-1"};
  const CardRow warning{RowKind::warning, "",
                        "Dieses Display spiegelt den Inhalt eines anderen Displays. Für "
                        "unterschiedliche Inhalte deaktivieren Sie die "
                        "Bildschirmsynchronisierung in den Displayeinstellungen des Systems."};
  // Appends the rows that differ to a copy of `common`, which leaves `common` unchanged for the
  // next case.
  auto with = [&](std::vector<CardRow> tail) {
    Rows rows = common;
    rows.insert(rows.end(), tail.begin(), tail.end());
    return rows;
  };
  struct Case {
    const char* name;
    std::optional<std::string> connection;
    std::optional<std::string> adapter;
    // Changes only the adapter row's label: "Verbunden über" when known, "Vermuteter Anschluss"
    // when guessed.
    bool guess;
    bool mirrored;
    Rows rows;
  };
  // A missing connection keeps its row and reads "Nicht verfügbar", whereas a missing adapter
  // drops its row. The last case sets both adapter and mirroring, to pin the warning behind the
  // display key.
  const std::vector<Case> cases = {
      {"plain", "DP-1", std::nullopt, false, false,
       with({{RowKind::fact, "Anschluss", "DP-1"}, key})},
      {"no connection", std::nullopt, std::nullopt, false, false,
       with({{RowKind::fact, "Anschluss", "Nicht verfügbar"}, key})},
      {"known adapter", "DP-1", "Dock", false, false,
       with(
           {{RowKind::fact, "Anschluss", "DP-1"}, {RowKind::fact, "Verbunden über", "Dock"}, key})},
      {"guessed adapter, mirrored", "HDMI-1", "USB-C", true, true,
       with({{RowKind::fact, "Anschluss", "HDMI-1"},
             {RowKind::fact, "Vermuteter Anschluss", "USB-C"},
             key,
             warning})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InspectorFacts facts;
    facts.display = panel();
    facts.display.connection = c.connection;
    facts.display.adapter = c.adapter;
    facts.display.adapterIsGuess = c.guess;
    facts.display.isMirrored = c.mirrored;
    EXPECT_EQ(inspectorCard(facts).facts, c.rows);
    // The same facts once more with a screen assigned: the expected rows must not change.
    facts.assignment = screen("dev-1", "Eingang");
    EXPECT_EQ(inspectorCard(facts).facts, c.rows);
  }
}

}  // namespace
