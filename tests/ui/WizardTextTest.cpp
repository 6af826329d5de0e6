// The setup wizard's last steps without a display: free displays, the bulk button, a row's
// forms and its take-over toggle, the summary and the finish buttons.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/shell/AssignText.h"
#include "ui/shell/FinishText.h"

namespace {

using namespace ui::shell;
using Kind = ui::kit::AppButton::Kind;

core::DisplayInfo displayWithKey(const std::string& key) {
  core::DisplayInfo d;
  d.key = key;
  return d;
}

core::Assignment on(const std::string& key) {
  core::Assignment a;
  a.displayKey = key;
  a.deviceID = "dev-" + key;
  return a;
}

std::vector<std::string> keys(const std::vector<core::DisplayInfo>& displays) {
  std::vector<std::string> out;
  for (const auto& d : displays) out.push_back(d.key);
  return out;
}

TEST(WizardAssignText, FreeDisplaysAndTheBulkButton) {
  const std::vector<core::DisplayInfo> three = {displayWithKey("A"), displayWithKey("B"),
                                                displayWithKey("C")};
  struct Case {
    std::vector<core::Assignment> assignments;
    std::vector<std::string> free;
  } cases[] = {
      {{}, {"A", "B", "C"}},
      {{on("B")}, {"A", "C"}},
      // An assignment of a display that is not attached frees nothing and takes nothing.
      {{on("X"), on("A"), on("C")}, {"B"}},
      {{on("A"), on("B"), on("C")}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(freeDisplays(three, c.assignments)), c.free);
  EXPECT_TRUE(freeDisplays({}, {on("A")}).empty());

  EXPECT_EQ(bulkTitle(0, false), std::nullopt);
  EXPECT_EQ(bulkTitle(1, false), std::nullopt);
  EXPECT_EQ(bulkTitle(1, true), std::nullopt);
  EXPECT_EQ(bulkTitle(2, false), "Für 2 freie Displays Bildschirme erstellen");
  EXPECT_EQ(bulkTitle(3, false), "Für 3 freie Displays Bildschirme erstellen");
  EXPECT_EQ(bulkTitle(2, true), "Bildschirm wird erstellt …");
}

TEST(WizardAssignText, RowFormsAndTheTakeoverToggle) {
  EXPECT_EQ(rowForm(false, false), RowForm::free);
  EXPECT_EQ(rowForm(false, true), RowForm::freeWithList);
  // Once assigned, an open list shows nothing any more.
  EXPECT_EQ(rowForm(true, false), RowForm::assigned);
  EXPECT_EQ(rowForm(true, true), RowForm::assigned);

  EXPECT_EQ(toggledTakeover({false, std::nullopt}), (RowInput{true, std::nullopt}));
  // Closing the list drops a confirmation it was asking for; opening it again starts without.
  EXPECT_EQ(toggledTakeover({true, "dev-1"}), (RowInput{false, std::nullopt}));
  EXPECT_EQ(toggledTakeover({false, "dev-1"}), (RowInput{true, std::nullopt}));
}

TEST(WizardFinishText, TheSummary) {
  struct Case {
    std::size_t assignments;
    bool autostart;
    bool pin;
    std::string text;
  } cases[] = {
      {0, false, false,
       "0 QUORVEL-Bildschirme eingerichtet · Autostart deaktiviert · Keine Verwaltungs-PIN "
       "festgelegt"},
      {1, true, false,
       "1 QUORVEL-Bildschirm eingerichtet · Autostart aktiviert · Keine Verwaltungs-PIN "
       "festgelegt"},
      {2, false, true,
       "2 QUORVEL-Bildschirme eingerichtet · Autostart deaktiviert · Verwaltungs-PIN "
       "eingerichtet"},
      {11, true, true,
       "11 QUORVEL-Bildschirme eingerichtet · Autostart aktiviert · Verwaltungs-PIN eingerichtet"},
  };
  for (const auto& c : cases) EXPECT_EQ(setupSummary(c.assignments, c.autostart, c.pin), c.text);
}

TEST(WizardFinishText, TheFinishButtonsByPinAndAssignments) {
  struct Case {
    bool pin;
    bool assignments;
    FinishButtonsPlan plan;
  } cases[] = {
      {false, false, {Kind::lime, false}},
      {false, true, {Kind::lime, false}},  // the kiosk needs a PIN to be left
      {true, false, {Kind::secondary, false}},
      {true, true, {Kind::secondary, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(finishButtons(c.pin, c.assignments), c.plan) << c.pin << c.assignments;
  }
}

}  // namespace
