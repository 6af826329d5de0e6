// The wizard's assignment step on a real application state against the fake server, without
// a window: the creation of screens for all free displays (one after another over the list of
// the press, on after a failure, skipping displays unplugged or assigned meanwhile, on after
// the step is gone) and the rows' input.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include "app/AppFixture.h"
#include "ui/shell/AssignStep.h"
#include "ui/shell/BulkCreation.h"
#include "ui/shell/WizardSteps.h"

namespace {

using namespace std::chrono_literals;
using app::AppState;
using testsupport::assignmentFor;
using testsupport::display;
using testsupport::Json;
using testsupport::runLoopUntil;
using testsupport::ScriptedReply;
using ui::shell::AssignStep;
using ui::shell::BulkCreation;
using ui::shell::RowForm;

class BulkCreationTest : public testsupport::AppFixture {
 protected:
  static void SetUpTestSuite() {
    // Widgets are made but never shown; GTK still needs the test session's X server.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    Gtk::Main::init_gtkmm_internals();
  }
  void SetUp() override {
    storeSecret(core::Keychain::kToken, server.account().token);
    present = {a, b, c};
  }
  ~BulkCreationTest() override { step.reset(); }

  AppState& signedIn() {
    auto& s = started();
    EXPECT_TRUE(runLoopUntil([&] { return s.session().remoteLoaded.get(); }));
    return s;
  }
  AssignStep& makeStep(AppState& s) {
    step =
        std::make_unique<AssignStep>(s, bulk ? bulk : (bulk = std::make_shared<BulkCreation>(s)));
    return *step;
  }
  // The next registration answers only after a while, with this code.
  void slowRegistration(const std::string& code) {
    auto& account = server.account();
    account.unclaimed[code] = "k-" + code;
    account.deviceKeys[code] = "k-" + code;
    auto reply = ScriptedReply::json(200, {{"device_code", code}, {"device_key", "k-" + code}});
    reply.delay = 150ms;
    server.script("POST", "/api/screen/register", reply);
  }
  // The registrations and claims in the order the server took them: "R" and "C".
  std::string exchanges() {
    std::string out;
    for (const auto& r : server.requests()) {
      if (r.method != "POST") continue;
      if (r.path == "/api/screen/register") out += "R";
      if (r.path.ends_with("/claim")) out += "C";
    }
    return out;
  }
  std::vector<std::string> assignedKeys() {
    std::vector<std::string> out;
    for (const auto& x : state->config->assignments) out.push_back(x.displayKey);
    return out;
  }
  bool runEnded() {
    return runLoopUntil([&] { return !bulk->running() && !state->screens().busy.get(); });
  }

  core::DisplayInfo a = display("A", "Links", 0, 0);
  core::DisplayInfo b = display("B", "Mitte", 1920, 0);
  core::DisplayInfo c = display("C", "Rechts", 3840, 0, 1080, 1920);
  std::shared_ptr<BulkCreation> bulk;
  std::unique_ptr<AssignStep> step;
};

TEST_F(BulkCreationTest, OneAfterAnotherOverThePressListAndOnAfterAFailure) {
  auto& s = signedIn();
  auto& view = makeStep(s);
  ASSERT_TRUE(view.bulkButton().get_visible());
  EXPECT_EQ(view.bulkButton().get_label(), "Für 3 freie Displays Bildschirme erstellen");

  slowRegistration("CODEA");
  server.script("POST", "/api/screen/register", ScriptedReply::json(500, {{"error", "boom"}}));
  slowRegistration("CODEC");
  view.bulkButton().clicked();
  // While it runs the button says so and takes no second press.
  ASSERT_TRUE(runLoopUntil([&] { return !view.bulkButton().get_sensitive(); }));
  EXPECT_EQ(view.bulkButton().get_label(), "Bildschirm wird erstellt …");
  view.bulkButton().clicked();
  // A display plugged in after the press is not part of this run.
  present = {a, b, c, display("D", "Neu", 0, 1080)};
  s.displays().refreshDisplays();

  ASSERT_TRUE(runEnded());
  // Each registration waits for the claim of the one before; the failed one claims nothing.
  EXPECT_EQ(exchanges(), "RCRRC");
  EXPECT_EQ(assignedKeys(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(s.notice.get(), server::APIError(500, "boom").description());
  for (const auto& x : s.config->assignments) EXPECT_EQ(x.name, "");
  // B and D are free: two again, so the button offers them.
  ASSERT_TRUE(runLoopUntil([&] { return view.bulkButton().get_sensitive(); }));
  EXPECT_EQ(view.bulkButton().get_label(), "Für 2 freie Displays Bildschirme erstellen");
}

// The list is the one of the press, but a display unplugged since, or given a screen some other
// way, gets none: no screen for a display that is not there, no second one for an assigned one.
TEST_F(BulkCreationTest, ADisplayUnpluggedOrAssignedMeanwhileIsSkipped) {
  auto& s = signedIn();
  auto& view = makeStep(s);
  slowRegistration("CODEA");
  view.bulkButton().clicked();
  ASSERT_TRUE(runLoopUntil([&] { return s.screens().busy.get(); }));
  auto config = s.config.get();
  config.assignments.push_back(assignmentFor(b, "dev-1", "EING4NG", "Eingang"));
  s.config.set(config);
  present = {a, b};
  s.displays().refreshDisplays();

  ASSERT_TRUE(runEnded());
  EXPECT_EQ(exchanges(), "RC");
  ASSERT_EQ(assignedKeys(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(s.config->assignments[0].deviceID, "dev-1");
}

// The run belongs to the state: the step and the wizard may go while it runs.
TEST_F(BulkCreationTest, LeavingTheStepDuringARunLetsItFinish) {
  auto& s = signedIn();
  bulk = std::make_shared<BulkCreation>(s);
  auto made = ui::shell::makeAssignStep(s, bulk);
  slowRegistration("CODEA");
  slowRegistration("CODEB");
  static_cast<AssignStep&>(*made).bulkButton().clicked();
  ASSERT_TRUE(runLoopUntil([&] { return s.screens().busy.get(); }));
  made.reset();
  bulk.reset();
  ASSERT_TRUE(runLoopUntil([&] { return s.config->assignments.size() == 3; }));
  quiet();
  EXPECT_FALSE(s.screens().busy.get());
  EXPECT_EQ(exchanges(), "RCRCRC");
  EXPECT_EQ(assignedKeys(), (std::vector<std::string>{"A", "B", "C"}));
}

// Return in a row's name field starts a creation like its button, and like the button never
// while another one runs.
TEST_F(BulkCreationTest, ReturnInANameFieldCreatesButNotWhileBusy) {
  auto& s = signedIn();
  auto& view = makeStep(s);
  ASSERT_EQ(view.rowCount(), 3u);
  slowRegistration("CODEA");
  auto* first = view.row("A");
  first->nameField().set_text("  Theke links ");
  first->nameField().activate();
  ASSERT_TRUE(runLoopUntil([&] { return s.screens().busy.get(); }));
  ASSERT_TRUE(runLoopUntil([&] { return !view.row("B")->createButton().get_sensitive(); }));
  view.row("B")->nameField().set_text("Mitte");
  view.row("B")->nameField().activate();
  ASSERT_TRUE(runEnded());
  EXPECT_EQ(exchanges(), "RC");
  ASSERT_EQ(assignedKeys(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(s.config->assignments[0].name, "Theke links");
  // The row shows its screen; the other rows keep what was typed.
  ASSERT_TRUE(runLoopUntil([&] { return view.row("A")->form() == RowForm::assigned; }));
  EXPECT_EQ(view.row("A")->screenName().get_text(), "Theke links");
  EXPECT_EQ(view.row("A")->screenCode().get_text(), "CODEA");
  EXPECT_EQ(view.row("B")->nameField().get_text(), "Mitte");
  // One free display left and one row gone with its display: no bulk button.
  present = {a, b};
  s.displays().refreshDisplays();
  ASSERT_TRUE(runLoopUntil([&] { return view.rowCount() == 2; }));
  EXPECT_FALSE(view.bulkButton().get_visible());
  EXPECT_EQ(view.row("B")->nameField().get_text(), "Mitte");
}

// "Vorhandenen übernehmen" opens and closes the list, dropping a pending confirmation; a screen
// taken over puts the row into its assigned form and the list goes.
TEST_F(BulkCreationTest, TheTakeoverListOfARow) {
  server.account().devices.push_back({{"id", "dev-2"},
                                      {"device_code", "LAGER22"},
                                      {"name", "Lager\x07"},
                                      {"online", false},
                                      {"page_ids", Json::array()}});
  auto& s = signedIn();
  auto& view = makeStep(s);
  auto* row = view.row("A");
  ASSERT_TRUE(row->takeoverButton().get_visible());
  EXPECT_EQ(row->takeoverButton().kind(), ui::kit::AppButton::Kind::quiet);
  row->takeoverButton().clicked();
  EXPECT_EQ(row->form(), RowForm::freeWithList);
  EXPECT_EQ(row->takeoverButton().kind(), ui::kit::AppButton::Kind::secondary);
  ASSERT_NE(row->takeoverList(), nullptr);
  row->takeoverList()->choose("dev-2");
  EXPECT_TRUE(row->takeoverList()->confirming());
  row->takeoverButton().clicked();
  EXPECT_EQ(row->form(), RowForm::free);
  EXPECT_EQ(row->takeoverList(), nullptr);
  EXPECT_EQ(row->input().confirm, std::nullopt);
  row->takeoverButton().clicked();
  ASSERT_NE(row->takeoverList(), nullptr);
  EXPECT_FALSE(row->takeoverList()->confirming());

  row->takeoverList()->choose("dev-2");
  row->takeoverList()->startTakeover();
  ASSERT_TRUE(runLoopUntil([&] { return row->form() == RowForm::assigned; }));
  ASSERT_TRUE(runLoopUntil([&] { return row->takeoverList() == nullptr; }));
  // The account's name reaches the label without its control character.
  EXPECT_EQ(row->screenName().get_text(), "Lager ");
  EXPECT_EQ(row->screenCode().get_text(), "LAGER22");
  // No screen is left to take over: the other rows offer none.
  ASSERT_TRUE(runLoopUntil([&] { return !view.row("B")->takeoverButton().get_visible(); }));
}

}  // namespace
