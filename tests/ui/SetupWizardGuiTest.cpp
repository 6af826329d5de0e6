// The setup wizard in the root view on a real application state against the fake server: its
// frame and step indicator by size and pixel, the automatic steps after a sign-in and when it
// is shown, the hardware and identify steps, reopening from the settings page, and a keyring
// that never answers.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/container.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "app/AppFixture.h"
#include "support/ResponsivenessProbe.h"
#include "support/Screenshot.h"
#include "support/SilentSecrets.h"
#include "support/ViewTheme.h"
#include "ui/kit/Theme.h"
#include "ui/shell/HardwareStep.h"
#include "ui/shell/IdentifyStep.h"
#include "ui/shell/MainView.h"
#include "ui/shell/RootView.h"
#include "ui/shell/SettingsView.h"
#include "ui/shell/SetupWizard.h"
#include "ui/shell/SignInStep.h"

namespace {

using namespace std::chrono_literals;
using app::AppState;
using Auth = AppState::Auth;
using testsupport::near;
using testsupport::over;
using testsupport::pumpUntil;
using testsupport::Rgb;
using ui::shell::RootContent;
using ui::shell::SetupWizard;

constexpr Rgb kSidebar{18, 19, 21};
constexpr Rgb kAccent{200, 250, 54};

// Every label's text below `root`, in the order of the widget tree.
std::vector<std::string> texts(Gtk::Widget* root) {
  std::vector<std::string> out;
  if (auto* label = dynamic_cast<Gtk::Label*>(root)) out.push_back(label->get_text());
  if (auto* container = dynamic_cast<Gtk::Container*>(root)) {
    for (Gtk::Widget* child : container->get_children()) {
      auto more = texts(child);
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  return out;
}
bool shows(Gtk::Widget* root, const std::string& text) {
  auto all = texts(root);
  return std::find(all.begin(), all.end(), text) != all.end();
}

class SetupWizardGui : public testsupport::AppFixture {
 protected:
  static void SetUpTestSuite() { testsupport::startViewTests(VISTARO_SOURCE_DIR); }
  ~SetupWizardGui() override {
    window.remove();
    root.reset();
  }

  void show(AppState& s) {
    root = std::make_unique<ui::shell::RootView>(s);
    window.add(*root);
    EXPECT_TRUE(testsupport::showAndWait(window));
  }
  SetupWizard* wizard() { return root ? dynamic_cast<SetupWizard*>(root->page()) : nullptr; }
  // The wizard once it shows `step`.
  SetupWizard* atStep(int step) {
    SetupWizard* w = nullptr;
    pumpUntil([&] {
      w = wizard();
      return w && w->shownStep() == step && w->content() && w->content()->get_mapped();
    });
    return w && w->shownStep() == step ? w : nullptr;
  }
  template <class Step>
  Step* content(SetupWizard* w) {
    return w ? dynamic_cast<Step*>(w->content()) : nullptr;
  }
  // A pixel of a mapped widget, once it has been drawn (nothing stays unpainted black).
  Rgb pixel(Gtk::Widget& widget, int x, int y, const Rgb& expected, int tolerance = 8) {
    Rgb seen{-1, -1, -1};
    pumpUntil([&] {
      auto shot = testsupport::Screenshot::of(widget);
      if (shot) seen = shot->at(x, y);
      return near(seen, expected, tolerance);
    });
    return seen;
  }
  // The indicator row's number box: its inside and the middle of its left edge.
  void expectRow(SetupWizard& w, std::size_t row, const Rgb& inside, const Rgb& edge) {
    auto& number = *w.indicator().rows().at(row).number;
    auto in = pixel(number, 3, 3, inside);
    EXPECT_TRUE(near(in, inside, 8)) << "row " << row << " " << in.r << "," << in.g << "," << in.b;
    auto at = pixel(number, 0, 11, edge);
    EXPECT_TRUE(near(at, edge, 8)) << "row " << row << " " << at.r << "," << at.g << "," << at.b;
  }
  Gdk::Rectangle placeOf(Gtk::Widget& widget) {
    int x = 0;
    int y = 0;
    widget.translate_coordinates(*root, 0, 0, x, y);
    return {x, y, widget.get_allocated_width(), widget.get_allocated_height()};
  }
  void expectFrame(SetupWizard& w) {
    EXPECT_EQ(w.sidebar().get_allocated_width(), SetupWizard::kSidebarWidth);
    EXPECT_EQ(w.footer().get_allocated_height(), SetupWizard::kFooterHeight);
    auto footer = placeOf(w.footer());
    EXPECT_EQ(footer.get_y() + footer.get_height(), root->get_allocated_height());
    EXPECT_EQ(footer.get_x(), SetupWizard::kSidebarWidth + 1 + 32);
    EXPECT_EQ(w.indicator().rows().front().box->get_allocated_height(), 36);
  }

  Gtk::Window window;
  std::unique_ptr<ui::shell::RootView> root;
};

const Rgb kDoneEdge = over({200, 250, 54}, 0.5, kSidebar);
const Rgb kComingEdge = over({255, 255, 255}, 0.1, kSidebar);

TEST_F(SetupWizardGui, ASignInOnTheFirstStepMovesOnAndTheStepsFollowTheButtons) {
  present = {testsupport::display("d-1", "Schaufenster links", 0, 0),
             testsupport::display("d-2", "Schaufenster links", 1920, 0)};
  present[0].isMain = true;
  present[0].connection = "HDMI";
  hardware = core::HardwareSnapshot{};
  hardware->thunderboltDevices = {"CalDigit TS3 Plus"};
  hardware->usbDocks = {"Dell WD19"};
  hardware->displayLinkDevices = {"DisplayLink USB 3.0"};
  hardware->displayLinkVersion = "1.10";
  auto& s = started();
  ASSERT_EQ(s.session().auth.get(), Auth::signedOut);
  show(s);
  ASSERT_EQ(root->content(), RootContent::wizard);
  auto* w = atStep(0);
  ASSERT_NE(w, nullptr);
  expectFrame(*w);
  EXPECT_EQ(w->backButton(), nullptr);
  ASSERT_NE(w->nextButton(), nullptr);
  EXPECT_FALSE(w->nextButton()->get_sensitive());
  expectRow(*w, 0, kAccent, kAccent);
  expectRow(*w, 1, kSidebar, kComingEdge);
  EXPECT_EQ(w->indicator().rows()[0].title->get_text(), "Anmelden");

  // Signed in through the form: the hardware step follows without "Weiter".
  auto* signIn = content<ui::shell::SignInStep>(w);
  ASSERT_NE(signIn, nullptr);
  ASSERT_NE(signIn->loginForm(), nullptr);
  EXPECT_LE(signIn->loginForm()->get_allocated_width(), 400);
  signIn->loginForm()->email().set_text("demo@quorvel.test");
  signIn->loginForm()->password().set_text("demo");
  signIn->loginForm()->submit();
  w = atStep(1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(s.wizardStep.get(), 1);
  EXPECT_EQ(w, wizard());
  expectRow(*w, 0, kSidebar, kDoneEdge);
  expectRow(*w, 1, kAccent, kAccent);
  expectRow(*w, 2, kSidebar, kComingEdge);
  expectFrame(*w);
  ASSERT_NE(w->backButton(), nullptr);
  EXPECT_TRUE(w->nextButton()->get_sensitive());

  // The hardware step: a row per display, a hairline between them, the docks and the agent.
  auto* hardwareStep = content<ui::shell::HardwareStep>(w);
  ASSERT_NE(hardwareStep, nullptr);
  EXPECT_EQ(hardwareStep->displayCard().get_children().size(), 3u);
  EXPECT_TRUE(shows(&hardwareStep->displayCard(), "Dell Schaufenster links"));
  EXPECT_TRUE(shows(&hardwareStep->displayCard(),
                    "1920 × 1080 · 60 Hz · Querformat · HDMI · Primärdisplay"));
  EXPECT_TRUE(shows(&hardwareStep->displayCard(), "2"));
  ASSERT_NE(hardwareStep->dockBody(), nullptr);
  EXPECT_EQ(texts(hardwareStep->dockBody()),
            (std::vector<std::string>{"CalDigit TS3 Plus",
                                      "DisplayLink-Adapter erkannt, DisplayLink Manager ist nicht "
                                      "aktiv. Weitere Informationen unter „System prüfen“."}));
  // The agent that is not running is told in amber.
  auto* note = dynamic_cast<Gtk::Label*>(hardwareStep->dockBody()->get_children().back());
  ASSERT_NE(note, nullptr);
  auto amber = note->get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
  EXPECT_NEAR(amber.get_red(), 245 / 255.0, 0.02);
  EXPECT_NEAR(amber.get_green(), 174 / 255.0, 0.02);

  // A rescan takes a new snapshot and reads the displays again.
  const int snapshots = snapshotsTaken;
  present.push_back(testsupport::display("d-3", "Theke", 3840, 0));
  hardwareStep->rescanButton().clicked();
  ASSERT_TRUE(pumpUntil([&] {
    return snapshotsTaken > snapshots && hardwareStep->displayCard().get_children().size() == 5u;
  }));
  EXPECT_TRUE(shows(&hardwareStep->displayCard(), "Dell Theke"));

  // Back on the first step while signed in: the account line and an enabled "Weiter"; it stays.
  w->backButton()->clicked();
  w = atStep(0);
  ASSERT_NE(w, nullptr);
  signIn = content<ui::shell::SignInStep>(w);
  ASSERT_NE(signIn, nullptr);
  ASSERT_NE(signIn->signedInLine(), nullptr);
  EXPECT_EQ(signIn->signedInLine()->get_text(), "Angemeldet: demo@quorvel.test");
  EXPECT_EQ(signIn->loginForm(), nullptr);
  EXPECT_TRUE(w->nextButton()->get_sensitive());
  // The state announces an unchanged session too: that is no sign-in.
  s.session().auth.set(Auth::signedIn);
  settle();
  EXPECT_EQ(s.wizardStep.get(), 0);
  // Shown again (the window closed and opened), the signed-in session moves past the sign-in.
  window.hide();
  ASSERT_TRUE(pumpUntil([&] { return !w->get_mapped(); }));
  EXPECT_EQ(s.wizardStep.get(), 0);
  window.show();
  ASSERT_EQ(atStep(1), w);

  // "Weiter" to the identify step: the arrangement 320 high, every display shows its number.
  w->nextButton()->clicked();
  w = atStep(2);
  ASSERT_NE(w, nullptr);
  auto* identify = content<ui::shell::IdentifyStep>(w);
  ASSERT_NE(identify, nullptr);
  EXPECT_TRUE(pumpUntil([&] { return identify->arrangement().get_allocated_height() == 320; }))
      << identify->arrangement().get_allocated_height();
  EXPECT_EQ(identify->arrangement().tileCount(), 3u);
  EXPECT_EQ(identify->identifyButton().kind(), ui::kit::AppButton::Kind::lime);
  identify->identifyButton().clicked();
  ASSERT_TRUE(pumpUntil([&] { return cards.size() == 3; }));
  std::sort(cards.begin(), cards.end());
  EXPECT_EQ(cards, (std::vector<int>{1, 2, 3}));
  expectRow(*w, 1, kSidebar, kDoneEdge);
  expectRow(*w, 2, kAccent, kAccent);

  // On to the last step: the finish buttons take the place of "Weiter".
  for (int step = 3; step <= 5; ++step) {
    w->nextButton()->clicked();
    w = atStep(step);
    ASSERT_NE(w, nullptr) << step;
  }
  EXPECT_EQ(w->nextButton(), nullptr);
  EXPECT_NE(w->finishButtons(), nullptr);
  ASSERT_NE(w->backButton(), nullptr);
  expectFrame(*w);
  expectRow(*w, 4, kSidebar, kDoneEdge);
  expectRow(*w, 5, kAccent, kAccent);
}

TEST_F(SetupWizardGui, ShownSignedInItStartsAtTheHardwareAndReopensWhereItWasLeft) {
  storeSecret(core::Keychain::kToken, server.account().token);
  present = {testsupport::display("d-1", "Schaufenster", 0, 0)};
  auto& s = started();
  ASSERT_EQ(s.session().auth.get(), Auth::signedIn);
  show(s);
  auto* w = atStep(1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(s.wizardStep.get(), 1);

  // Leave it at the last step, finish it, and open it again from the settings page.
  s.wizardStep.set(5);
  ASSERT_NE(atStep(5), nullptr);
  s.setSetupDone(true);
  ASSERT_TRUE(pumpUntil([&] { return root->content() == RootContent::main; }));
  s.route.set(AppState::Route::settings);
  ui::shell::SettingsView* settings = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    auto* main = dynamic_cast<ui::shell::MainView*>(root->page());
    settings = main ? dynamic_cast<ui::shell::SettingsView*>(main->page()) : nullptr;
    return settings != nullptr && settings->get_mapped();
  }));
  settings->wizardButton().clicked();
  w = atStep(5);
  ASSERT_NE(w, nullptr);
  settle();
  EXPECT_EQ(s.wizardStep.get(), 5);
  EXPECT_EQ(w->nextButton(), nullptr);
  EXPECT_NE(w->finishButtons(), nullptr);
  expectFrame(*w);
  for (std::size_t row = 0; row < 5; ++row) expectRow(*w, row, kSidebar, kDoneEdge);
  expectRow(*w, 5, kAccent, kAccent);
  EXPECT_EQ(w->indicator().rows()[5].title->get_text(), "Einrichtung abschließen");

  // The finish buttons are made again when a PIN is stored or the assignments change.
  w->finishButtons()->set_name("vorher");
  s.kiosk().pinStored.set(true);
  ASSERT_TRUE(pumpUntil([&] { return w->finishButtons()->get_name() != "vorher"; }));
  w->finishButtons()->set_name("vorher");
  s.config.set(s.config.get());
  ASSERT_TRUE(pumpUntil([&] { return w->finishButtons()->get_name() != "vorher"; }));
  EXPECT_EQ(s.wizardStep.get(), 5);
}

// A keyring that never answers: the wizard builds and steps while the session is set by hand,
// nothing in it waits for the keyring, and without a hardware snapshot the docks are still
// being found.
TEST_F(SetupWizardGui, TheMainLoopStaysResponsiveWhileTheKeyringNeverAnswers) {
  auto silent = std::make_shared<testsupport::SilentSecrets>();
  secretStore = silent;
  hardware = std::nullopt;
  auto& s = make();
  s.start();
  testsupport::ResponsivenessProbe probe;
  show(s);
  EXPECT_EQ(root->content(), RootContent::empty);

  s.session().auth.set(Auth::signedOut);
  auto* w = atStep(0);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(content<ui::shell::SignInStep>(w), nullptr);
  EXPECT_NE(content<ui::shell::SignInStep>(w)->loginForm(), nullptr);
  s.session().auth.set(Auth::signedIn);
  w = atStep(1);
  ASSERT_NE(w, nullptr);
  auto* hardwareStep = content<ui::shell::HardwareStep>(w);
  ASSERT_NE(hardwareStep, nullptr);
  EXPECT_EQ(texts(hardwareStep->dockBody()), (std::vector<std::string>{"Hardware wird erkannt …"}));
  // No display: the card is empty and "Weiter" waits for one.
  EXPECT_TRUE(hardwareStep->displayCard().get_children().empty());
  EXPECT_FALSE(w->nextButton()->get_sensitive());
  present = {testsupport::display("d-1", "Schaufenster", 0, 0)};
  s.displays().refreshDisplays();
  ASSERT_TRUE(pumpUntil([&] { return w->nextButton()->get_sensitive(); }));
  EXPECT_EQ(hardwareStep->displayCard().get_children().size(), 1u);

  for (int step = 2; step <= 5; ++step) {
    w->nextButton()->clicked();
    w = atStep(step);
    ASSERT_NE(w, nullptr) << step;
  }
  for (int step = 4; step >= 0; --step) {
    w->backButton()->clicked();
    w = atStep(step);
    ASSERT_NE(w, nullptr) << step;
  }
  // A sign-out on the first step keeps the step, brings the form back and disables "Weiter".
  auto* signIn = content<ui::shell::SignInStep>(w);
  ASSERT_NE(signIn, nullptr);
  ASSERT_NE(signIn->signedInLine(), nullptr);
  EXPECT_TRUE(w->nextButton()->get_sensitive());
  signIn->signOutButton().clicked();
  ASSERT_TRUE(pumpUntil([&] { return signIn->loginForm() != nullptr; }));
  EXPECT_FALSE(w->nextButton()->get_sensitive());
  EXPECT_EQ(w->backButton(), nullptr);
  EXPECT_EQ(s.wizardStep.get(), 0);
  ASSERT_TRUE(pumpUntil([&] { return probe.ticks() >= 20; }));
  EXPECT_LT(probe.longestGap(), 5s);
  EXPECT_GT(silent->reads(), 0);
}

}  // namespace
