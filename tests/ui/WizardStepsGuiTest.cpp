// The setup wizard's unattended-operation and finish steps with the finish buttons, side by
// side in one themed window on one real application state against the fake server.

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "ViewProbes.h"
#include "app/AppFixture.h"
#include "support/PointerInput.h"
#include "support/Screenshot.h"
#include "support/ViewTheme.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/Theme.h"
#include "ui/shell/AssignStep.h"
#include "ui/shell/BulkCreation.h"
#include "ui/shell/FinishStep.h"
#include "ui/shell/LoginForm.h"
#include "ui/shell/RootView.h"
#include "ui/shell/SetupWizard.h"
#include "ui/shell/UnattendedStep.h"

namespace {

using namespace std::chrono_literals;
using testsupport::assignmentFor;
using testsupport::colourAt;
using testsupport::display;
using testsupport::near;
using testsupport::pumpUntil;
using testsupport::Rgb;
using Kind = ui::kit::AppButton::Kind;

// The first sign-in form below `root`.
ui::shell::LoginForm* findLoginForm(Gtk::Widget* root) {
  if (auto* form = dynamic_cast<ui::shell::LoginForm*>(root)) return form;
  if (auto* container = dynamic_cast<Gtk::Container*>(root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (auto* form = findLoginForm(child)) return form;
    }
  }
  return nullptr;
}

class WizardStepsGui : public testsupport::AppFixture {
 protected:
  static void SetUpTestSuite() { testsupport::startViewTests(VISTARO_SOURCE_DIR); }
  ~WizardStepsGui() override {
    window.remove();
    column.reset();
  }

  Gtk::Window window;
  std::unique_ptr<Gtk::Box> column;
};

// A PIN set on the step before shows at once in the summary and brings the kiosk finish; the
// finish then ends the setup and starts the kiosk.
TEST_F(WizardStepsGui, APinSetOnTheUnattendedStepShowsAtOnceInTheFinish) {
  auto left = display("A", "Links\tunten", 0, 0);
  auto right = display("B", "Rechts", 1920, 0);
  present = {left, right};
  auto gone = display("X", "Weg", 0, 1080);
  gone.modelID = 0x1234;  // no attached display is taken for it
  core::AppConfig config;
  // One screen here, and one saved for a display that is not attached: both count.
  config.assignments = {assignmentFor(left, "dev-a", "CODEA", "Theke"),
                        assignmentFor(gone, "dev-x", "CODEX", "Lager")};
  saveConfig(config);
  auto& s = started();
  ASSERT_FALSE(s.kiosk().pinStored.get());

  ui::shell::UnattendedStep unattended(s);
  ui::shell::FinishStep finish(s);
  ui::shell::FinishButtons buttons(s);
  column = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 20);
  column->pack_start(unattended, Gtk::PACK_SHRINK);
  column->pack_start(finish, Gtk::PACK_SHRINK);
  column->pack_start(buttons, Gtk::PACK_SHRINK);
  column->get_style_context()->add_class("kit-background");
  window.set_name("main-window");
  window.set_default_size(900, 900);
  window.add(*column);
  ASSERT_TRUE(testsupport::showAndWait(window));

  EXPECT_EQ(finish.summary().get_text(),
            "2 QUORVEL-Bildschirme eingerichtet · Autostart deaktiviert · Keine Verwaltungs-PIN "
            "festgelegt");
  EXPECT_EQ(buttons.finishButton().kind(), Kind::lime);
  EXPECT_FALSE(buttons.kioskButton().get_visible());
  // One row per attached display: its screen or "frei"; a control character from the display's
  // name is not drawn.
  std::vector<std::string> rows;
  for (Gtk::Widget* child : finish.card().get_children()) {
    auto* row = dynamic_cast<Gtk::Box*>(child);
    if (!row || dynamic_cast<ui::kit::Hairline*>(child)) continue;
    std::string line;
    for (Gtk::Widget* part : row->get_children()) {
      if (auto* label = dynamic_cast<Gtk::Label*>(part)) line += label->get_text() + "|";
    }
    rows.push_back(line);
    EXPECT_EQ(row->get_allocated_height(), 40);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"1|Links unten|Theke|", "2|Rechts|frei|"}));

  // Autostart: the switch asks the state, and the summary follows what the state republishes.
  unattended.autostartSwitch().toggle();
  ASSERT_TRUE(pumpUntil([&] { return s.autostartOn.get(); }));
  EXPECT_TRUE(autostart);

  auto& kiosk = unattended.kiosk();
  kiosk.pinField().set_text("2468");
  kiosk.repeatField().set_text("2468");
  kiosk.savePIN();
  ASSERT_TRUE(pumpUntil([&] { return buttons.kioskButton().get_mapped(); }));
  EXPECT_EQ(finish.summary().get_text(),
            "2 QUORVEL-Bildschirme eingerichtet · Autostart aktiviert · Verwaltungs-PIN "
            "eingerichtet");
  EXPECT_EQ(buttons.finishButton().kind(), Kind::secondary);
  EXPECT_EQ(buttons.kioskButton().kind(), Kind::lime);
  auto lime = colourAt(buttons.kioskButton(), 8, buttons.kioskButton().get_allocated_height() / 2,
                       {200, 250, 54});
  EXPECT_TRUE(near(lime, {200, 250, 54})) << lime.r << "," << lime.g << "," << lime.b;

  buttons.kioskButton().clicked();
  ASSERT_TRUE(pumpUntil([&] { return s.kiosk().active.get(); }));
  EXPECT_TRUE(s.config->setupDone);
  EXPECT_TRUE(s.config->kioskEnabled);
  EXPECT_EQ(core::ConfigStore(folder.path(), log).load(), s.config.get());
  EXPECT_TRUE(kioskState->active);
}

// Without a PIN there is no kiosk finish; the plain one ends the setup and stores it.
TEST_F(WizardStepsGui, TheFinishWithoutAPin) {
  present = {display("A", "Links", 0, 0)};
  auto& s = started();
  ui::shell::FinishButtons buttons(s);
  column = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(buttons, Gtk::PACK_SHRINK);
  window.add(*column);
  ASSERT_TRUE(testsupport::showAndWait(window));
  EXPECT_FALSE(buttons.kioskButton().get_visible());
  buttons.finishButton().clicked();
  EXPECT_TRUE(s.config->setupDone);
  EXPECT_FALSE(s.config->kioskEnabled);
  EXPECT_TRUE(core::ConfigStore(folder.path(), log).load().setupDone);
  EXPECT_FALSE(s.kiosk().active.get());
}

// In the wizard's step "Kiosk-Modus", a click on the middle of the autostart switch's track,
// sent through the X server, turns the start at login on: the desktop entry is written. A
// second click removes it again.
TEST_F(WizardStepsGui, AClickOnTheAutostartSwitchWritesTheAutostartEntry) {
  present = {display("A", "Links", 0, 0)};
  autostartEntry = folder / "autostart" / "de.quorvel.Vistaro.desktop";
  auto& s = started();
  s.wizardStep.set(4);
  ui::shell::RootView root(s);
  window.set_default_size(1100, 760);
  window.add(root);
  ASSERT_TRUE(testsupport::showAndWait(window));
  ui::shell::UnattendedStep* step = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    auto* wizard = dynamic_cast<ui::shell::SetupWizard*>(root.page());
    step = wizard ? dynamic_cast<ui::shell::UnattendedStep*>(wizard->content()) : nullptr;
    return step && step->autostartSwitch().track().get_mapped();
  }));
  auto& toggle = step->autostartSwitch();
  ASSERT_FALSE(toggle.active());

  ASSERT_TRUE(testsupport::clickMiddle(toggle.track()));
  ASSERT_TRUE(pumpUntil([&] { return s.autostartOn.get() && toggle.active(); }));
  ASSERT_TRUE(std::filesystem::exists(*autostartEntry));
  std::ifstream file(*autostartEntry);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("Exec="), std::string::npos) << text.str();

  ASSERT_TRUE(testsupport::clickMiddle(toggle.track()));
  ASSERT_TRUE(pumpUntil([&] { return !s.autostartOn.get() && !toggle.active(); }));
  EXPECT_FALSE(std::filesystem::exists(*autostartEntry));
  window.remove();
}

// Right after the window opens, typing goes into the e-mail field of the sign-in form: in the
// wizard's sign-in step and on the settings page.
TEST_F(WizardStepsGui, TypingRightAwayFillsTheEmailField) {
  for (bool setupDone : {false, true}) {
    SCOPED_TRACE(setupDone ? "Einstellungen" : "Assistent");
    core::AppConfig config;
    config.setupDone = setupDone;
    saveConfig(config);
    auto& s = started();
    s.route.set(app::AppState::Route::settings);
    Gtk::Window own;
    own.set_name("main-window");
    own.set_default_size(1100, 760);
    ui::shell::RootView root(s);
    own.add(root);
    ASSERT_TRUE(testsupport::showAndWait(own));
    ASSERT_TRUE(pumpUntil([&] { return own.has_toplevel_focus(); }));
    testsupport::typeText("demo@quorvel.test");
    ui::shell::LoginForm* form = nullptr;
    pumpUntil([&] {
      form = findLoginForm(&root);
      return form && form->email().get_text() == "demo@quorvel.test";
    });
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->email().get_text(), "demo@quorvel.test");
    own.remove();
    state.reset();
    async::drainMainLoop();
  }
}

// The assignment rows' display column is 190 wide, also for a display with a long name.
TEST_F(WizardStepsGui, TheAssignmentRowsDisplayColumnHasItsWidth) {
  present = {display("A", "Links", 0, 0),
             display("B", "Ein sehr langer Displayname eines Herstellers mit Seriennummer 12345",
                     1920, 0)};
  auto& s = started();
  auto bulk = std::make_shared<ui::shell::BulkCreation>(s);
  ui::shell::AssignStep step(s, bulk);
  window.set_default_size(1100, 600);
  window.add(step);
  ASSERT_TRUE(testsupport::showAndWait(window));
  for (const char* key : {"A", "B"}) {
    auto* row = step.row(key);
    ASSERT_NE(row, nullptr) << key;
    EXPECT_EQ(row->facts().get_allocated_width(), ui::shell::AssignRow::kFactsWidth) << key;
  }
  window.remove();
}

}  // namespace
