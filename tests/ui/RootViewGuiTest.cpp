// The management window's root view on a real application state against the fake server: what
// it shows in each state of the session, its two notices, the sidebar, and the pages.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "app/AppFixture.h"
#include "support/LiveWidgets.h"
#include "support/ResponsivenessProbe.h"
#include "support/Screenshot.h"
#include "support/SilentSecrets.h"
#include "support/ViewTheme.h"
#include "ui/displays/DisplayInspector.h"
#include "ui/displays/DisplaysView.h"
#include "ui/displays/TakeoverList.h"
#include "ui/kit/Theme.h"
#include "ui/shell/LoginForm.h"
#include "ui/shell/MainView.h"
#include "ui/shell/RootView.h"
#include "ui/shell/SettingsView.h"
#include "ui/shell/SetupWizard.h"
#include "ui/shell/UnlockView.h"

namespace {

using namespace std::chrono_literals;
using app::AppState;
using Auth = AppState::Auth;
using Route = AppState::Route;
using testsupport::near;
using testsupport::pumpUntil;
using testsupport::Rgb;
using ui::shell::RootContent;

// The first widget below `root` for which `match` holds.
template <class W>
W* find(
    Gtk::Widget* root, const std::function<bool(W&)>& match = [](W&) { return true; }) {
  if (auto* widget = dynamic_cast<W*>(root); widget && match(*widget)) return widget;
  if (auto* container = dynamic_cast<Gtk::Container*>(root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (auto* found = find<W>(child, match)) return found;
    }
  }
  return nullptr;
}

class RootViewGui : public testsupport::AppFixture {
 protected:
  static void SetUpTestSuite() { testsupport::startViewTests(VISTARO_SOURCE_DIR); }
  ~RootViewGui() override {
    window.remove();
    root.reset();
  }

  void setupDone(bool done = true) {
    core::AppConfig config;
    config.setupDone = done;
    saveConfig(config);
  }
  ui::shell::RootView& show(AppState& s) {
    root = std::make_unique<ui::shell::RootView>(s);
    window.set_name("main-window");
    window.add(*root);
    EXPECT_TRUE(testsupport::showAndWait(window));
    return *root;
  }
  ui::shell::MainView* mainView() { return dynamic_cast<ui::shell::MainView*>(root->page()); }
  // The sign-in form of the settings page of a signed-out main view.
  static ui::shell::LoginForm* loginForm(ui::shell::MainView* main) {
    auto* page = main ? dynamic_cast<ui::shell::SettingsView*>(main->page()) : nullptr;
    return page ? page->loginForm() : nullptr;
  }
  ui::shell::LoginForm* showSettings(AppState& s) {
    s.route.set(Route::settings);
    show(s);
    return loginForm(mainView());
  }
  // Where a widget lies in the root view.
  Gdk::Rectangle placeOf(Gtk::Widget& widget) {
    int x = 0;
    int y = 0;
    widget.translate_coordinates(*root, 0, 0, x, y);
    return {x, y, widget.get_allocated_width(), widget.get_allocated_height()};
  }

  Gtk::Window window;
  std::unique_ptr<ui::shell::RootView> root;
};

// A keyring that never answers keeps the session check from ending: the window stays empty,
// with the error notice above it, and no view waits for the keyring.
TEST_F(RootViewGui, WhileTheSessionIsCheckedOnlyTheNoticeShows) {
  setupDone();
  auto silent = std::make_shared<testsupport::SilentSecrets>();
  secretStore = silent;
  auto& s = make();
  s.start();
  testsupport::ResponsivenessProbe probe;
  show(s);
  EXPECT_EQ(s.session().auth.get(), Auth::unknown);
  EXPECT_EQ(root->content(), RootContent::empty);
  EXPECT_EQ(mainView(), nullptr);
  EXPECT_EQ(root->notice(), nullptr);

  s.notice.set("Der Server antwortet nicht.");
  ASSERT_TRUE(pumpUntil([&] {
    return root->notice() != nullptr && root->notice()->get_mapped() &&
           root->notice()->get_allocated_height() >= 38;
  }));
  EXPECT_EQ(root->notice()->text(), "Der Server antwortet nicht.");
  EXPECT_EQ(root->content(), RootContent::empty);
  EXPECT_EQ(placeOf(*root->notice()).get_y(), 0);
  Rgb below{-1, -1, -1};
  EXPECT_TRUE(pumpUntil([&] {
    auto shot = testsupport::Screenshot::of(*root);
    if (shot) below = shot->at(500, shot->height() - 20);
    return near(below, {23, 24, 26});
  })) << below.r
      << "," << below.g << "," << below.b;

  // Every view builds and shows while the keyring keeps silent.
  s.session().auth.set(Auth::signedOut);
  ASSERT_TRUE(pumpUntil([&] { return mainView() != nullptr; }));
  s.route.set(Route::settings);
  ASSERT_TRUE(pumpUntil([&] { return loginForm(mainView()) != nullptr; }));
  auto unlock = ui::shell::makeUnlockView(s);
  ASSERT_TRUE(pumpUntil([&] { return probe.ticks() >= 20; }));
  EXPECT_LT(probe.longestGap(), 5s);
  EXPECT_GT(silent->reads(), 0);
}

TEST_F(RootViewGui, SignedOutTheMainViewAsksToSignInBelowTheErrorNotice) {
  setupDone();
  auto& s = started();
  ASSERT_EQ(s.session().auth.get(), Auth::signedOut);
  s.notice.set("Autostart konnte nicht geändert werden: kein Zugriff");
  show(s);
  ASSERT_EQ(root->content(), RootContent::main);
  auto* main = mainView();
  ASSERT_NE(main, nullptr);
  ASSERT_NE(main->sessionNotice(), nullptr);
  EXPECT_EQ(main->sessionNotice()->text(), "Nicht angemeldet. Aktive Player laufen weiter.");
  EXPECT_EQ(main->sessionNotice()->closeButton(), nullptr);
  ASSERT_NE(main->sessionNotice()->actionButton(), nullptr);
  EXPECT_EQ(main->sessionNotice()->actionButton()->get_label(), "Anmelden");
  EXPECT_NE(dynamic_cast<ui::displays::DisplaysView*>(main->page()), nullptr);

  // The error notice spans the window; the session notice sits right of the sidebar.
  ASSERT_NE(root->notice(), nullptr);
  auto error = placeOf(*root->notice());
  EXPECT_EQ(error.get_x(), 0);
  EXPECT_EQ(error.get_y(), 0);
  EXPECT_EQ(error.get_width(), root->get_allocated_width());
  auto session = placeOf(*main->sessionNotice());
  EXPECT_EQ(session.get_x(), ui::shell::MainView::kSidebarWidth + 1);
  EXPECT_EQ(session.get_y(), error.get_height());
  EXPECT_EQ(main->sidebar().get_allocated_width(), ui::shell::MainView::kSidebarWidth);
  EXPECT_GE(root->get_allocated_width(), ui::shell::RootView::kMinWidth);
  EXPECT_GE(root->get_allocated_height(), ui::shell::RootView::kMinHeight);

  // "Anmelden" selects the settings, which offer the sign-in form.
  main->sessionNotice()->actionButton()->clicked();
  EXPECT_EQ(s.route.get(), Route::settings);
  ASSERT_TRUE(pumpUntil([&] { return loginForm(main) != nullptr; }));
  auto& selected = main->routeButton(Route::settings);
  EXPECT_TRUE(selected.get_style_context()->has_class("kit-selected"));
  EXPECT_FALSE(main->routeButton(Route::displays).get_style_context()->has_class("kit-selected"));
  // Its background: the soft accent over the sidebar.
  Rgb soft{-1, -1, -1};
  EXPECT_TRUE(pumpUntil([&] {
    auto shot = testsupport::Screenshot::of(selected);
    if (shot) soft = shot->at(4, 4);
    return near(soft, {43, 51, 26}, 4);
  })) << soft.r
      << "," << soft.g << "," << soft.b;
  EXPECT_EQ(selected.get_allocated_height(), ui::shell::MainView::kEntryHeight);

  // Closing the error notice clears it and the content moves up.
  ASSERT_NE(root->notice()->closeButton(), nullptr);
  root->notice()->closeButton()->clicked();
  EXPECT_FALSE(s.notice.get().has_value());
  ASSERT_TRUE(pumpUntil([&] { return root->notice() == nullptr && placeOf(*main).get_y() == 0; }));
}

TEST_F(RootViewGui, TheContentFollowsTheSessionAndTheSetup) {
  storeSecret(core::Keychain::kToken, "abgelaufen");
  setupDone();
  auto& s = started();
  ASSERT_EQ(s.session().auth.get(), Auth::expired);
  show(s);
  auto* main = mainView();
  ASSERT_NE(main, nullptr);
  ASSERT_NE(main->sessionNotice(), nullptr);
  EXPECT_EQ(main->sessionNotice()->text(),
            "Ihre Sitzung ist abgelaufen. Die Player laufen weiter.");

  // Signed in: the notice goes; the main view stays.
  ASSERT_FALSE(run(s.session().signIn("demo@quorvel.test", "demo")).has_value());
  ASSERT_TRUE(pumpUntil([&] { return main->sessionNotice() == nullptr; }));
  EXPECT_EQ(mainView(), main);

  // Setup reopened: the wizard's slot takes the window, made afresh.
  auto config = s.config.get();
  config.setupDone = false;
  s.config.set(config);
  ASSERT_TRUE(pumpUntil([&] { return root->content() == RootContent::wizard; }));
  EXPECT_NE(dynamic_cast<ui::shell::SetupWizard*>(root->page()), nullptr);
}

TEST_F(RootViewGui, ASidebarClickBuildsThePageAfresh) {
  setupDone();
  auto& s = started();
  auto* form = showSettings(s);
  ASSERT_NE(form, nullptr);
  auto* main = mainView();
  form->email().set_text("halb@getipp");

  main->routeButton(Route::displays).clicked();
  EXPECT_EQ(s.route.get(), Route::displays);
  ASSERT_TRUE(pumpUntil(
      [&] { return dynamic_cast<ui::displays::DisplaysView*>(main->page()) != nullptr; }));
  main->routeButton(Route::diagnostics).clicked();
  ASSERT_TRUE(pumpUntil([&] { return s.route.get() == Route::diagnostics && main->page(); }));
  main->routeButton(Route::settings).clicked();
  ASSERT_TRUE(pumpUntil([&] { return loginForm(main) != nullptr; }));
  EXPECT_EQ(loginForm(main)->email().get_text(), "");
}

// A sign-in, a sign-out or an expired session changes the account section of the settings
// page in place: a half-typed new PIN and the scroll position stay.
TEST_F(RootViewGui, TheSettingsPageFollowsTheSessionInPlace) {
  setupDone();
  auto& s = started();
  ASSERT_FALSE(run(s.session().signIn("demo@quorvel.test", "demo")).has_value());
  s.route.set(Route::settings);
  window.set_default_size(1100, 700);
  show(s);
  auto* main = mainView();
  ASSERT_NE(main, nullptr);
  auto* page = dynamic_cast<ui::shell::SettingsView*>(main->page());
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->loginForm(), nullptr);
  page->kiosk().pinField().set_text("12");
  auto scroll = page->get_vadjustment();
  ASSERT_TRUE(pumpUntil([&] { return scroll->get_upper() - scroll->get_page_size() > 100; }));
  scroll->set_value(80);

  s.session().signOut();
  ASSERT_TRUE(pumpUntil([&] { return page->loginForm() != nullptr; }));
  EXPECT_EQ(main->page(), page);
  EXPECT_EQ(page->kiosk().pinField().get_text(), "12");
  EXPECT_EQ(scroll->get_value(), 80);

  ASSERT_FALSE(run(s.session().signIn("demo@quorvel.test", "demo")).has_value());
  ASSERT_TRUE(pumpUntil([&] { return page->loginForm() == nullptr; }));
  settle();
  EXPECT_EQ(main->page(), page);
  EXPECT_EQ(page->kiosk().pinField().get_text(), "12");
  EXPECT_EQ(scroll->get_value(), 80);
}

TEST_F(RootViewGui, SignInOnTheSettingsPageThenAssignAScreen) {
  present = {testsupport::display("d-1", "Schaufenster links", 0, 0)};
  server.account().devices[0].erase("player_id");  // free to take over
  setupDone();
  auto& s = started();
  auto* form = showSettings(s);
  ASSERT_NE(form, nullptr);
  auto* main = mainView();

  form->email().set_text("demo@quorvel.test");
  form->password().set_text("falsch");
  form->submit();
  ASSERT_TRUE(pumpUntil([&] { return form->error().has_value(); }));
  EXPECT_EQ(form->password().get_text(), "falsch");
  EXPECT_EQ(s.session().auth.get(), Auth::signedOut);

  form->password().set_text("demo");
  form->submit();
  // Signed in, the settings show the account.
  ASSERT_TRUE(pumpUntil([&] {
    auto* page = dynamic_cast<ui::shell::SettingsView*>(main->page());
    return page && page->loginForm() == nullptr;
  }));
  ASSERT_TRUE(pumpUntil([&] { return s.session().remoteLoaded.get(); }));

  // The displays page: a click on the display's tile, then a take-over from the account.
  main->routeButton(Route::displays).clicked();
  ui::displays::DisplaysView* page = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    page = dynamic_cast<ui::displays::DisplaysView*>(main->page());
    return page != nullptr;
  }));
  ASSERT_NE(page->arrangement().tile("d-1"), nullptr);
  page->arrangement().tile("d-1")->clicked();
  ui::displays::DisplayInspector* inspector = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    inspector = dynamic_cast<ui::displays::DisplayInspector*>(page->inspector());
    return inspector != nullptr && inspector->takeoverList()->get_visible();
  }));
  auto candidates = s.screens().takeoverCandidates();
  ASSERT_FALSE(candidates.empty());
  inspector->takeoverList()->choose(candidates.front().id);
  ASSERT_TRUE(inspector->takeoverList()->confirming());
  inspector->takeoverList()->takeoverButton().clicked();
  ASSERT_TRUE(
      pumpUntil([&] { return s.config->assignments.size() == 1 && !s.screens().busy.get(); }));
  EXPECT_EQ(s.config->assignments.front().displayKey, "d-1");
  ASSERT_TRUE(pumpUntil([&] { return inspector->showsAssigned(); }));
}

// The displays page is refreshed whenever a player's status changes, which a web player's
// frame rate report does every few seconds: the rows it replaces must go, or months of playing
// fill the memory.
TEST_F(RootViewGui, RefreshesOfTheDisplaysPageKeepOnlyTheRowsShown) {
  present = {testsupport::display("d-1", "Schaufenster links", 0, 0),
             testsupport::display("d-2", "Schaufenster rechts", 1920, 0)};
  server.account().devices[0].erase("player_id");
  auto& s = started();
  ASSERT_EQ(run(s.session().signIn("demo@quorvel.test", "demo")), std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return s.session().remoteLoaded.get(); }));
  run(s.screens().takeOver(s.screens().takeoverCandidates().at(0).id, s.displays().list->at(0)));
  s.displays().selectedDisplayKey.set("d-1");

  ui::displays::DisplaysView view(s);
  async::drainMainLoop();
  ASSERT_TRUE(view.inspector() &&
              dynamic_cast<ui::displays::DisplayInspector*>(view.inspector())->showsAssigned());
  testsupport::LiveWidgets live;  // ends before the view
  int shown = live.track(view);
  for (int i = 0; i < 200; ++i) {
    s.displays().playerStatuses.set(s.displays().playerStatuses.get());
    async::drainMainLoop();
    shown = live.track(view);
  }
  EXPECT_GT(shown, 10);
  EXPECT_EQ(live.alive(), static_cast<std::size_t>(shown));
}

}  // namespace
