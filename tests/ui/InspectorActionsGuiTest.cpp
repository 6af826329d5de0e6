// The displays page's buttons, clicked on a real application state against the fake server:
// the detached list's "Display n zuweisen" and the end of a failed take-over.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/window.h>

#include "app/AppFixture.h"
#include "support/PointerInput.h"
#include "support/Screenshot.h"
#include "support/ViewTheme.h"
#include "ui/displays/DisplayInspector.h"
#include "ui/displays/DisplaysView.h"
#include "ui/displays/TakeoverList.h"

namespace {

using app::AppState;
using testsupport::pumpUntil;
using ui::displays::DisplayInspector;
using ui::displays::DisplaysView;

// The shown button below `root` whose title is `title`.
Gtk::Button* button(Gtk::Widget* root, const std::string& title) {
  if (auto* b = dynamic_cast<Gtk::Button*>(root); b && b->get_label() == title && b->is_visible()) {
    return b;
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (auto* found = button(child, title)) return found;
    }
  }
  return nullptr;
}

class InspectorActionsGui : public testsupport::AppFixture {
 protected:
  static void SetUpTestSuite() { testsupport::startViewTests(VISTARO_SOURCE_DIR); }
  InspectorActionsGui() { present = {left, right}; }
  ~InspectorActionsGui() override {
    window.remove();
    page.reset();
  }

  AppState& signedIn(const core::AppConfig& config) {
    saveConfig(config);
    storeSecret(core::Keychain::kToken, server.account().token);
    auto& s = started();
    EXPECT_TRUE(pumpUntil([&] { return s.session().remoteLoaded.get(); }));
    return s;
  }
  DisplaysView& show(AppState& s) {
    page = std::make_unique<DisplaysView>(s);
    window.set_name("main-window");
    window.set_default_size(1280, 900);
    window.add(*page);
    EXPECT_TRUE(testsupport::showAndWait(window));
    return *page;
  }
  DisplayInspector* inspector() {
    return page ? dynamic_cast<DisplayInspector*>(page->inspector()) : nullptr;
  }
  // Clicks the button with this title: through the X server once it is drawn; a button that
  // the page keeps replacing before it is drawn is pressed as the toolkit does.
  bool click(const std::string& title) {
    Gtk::Button* b = nullptr;
    if (!pumpUntil([&] {
          b = button(page.get(), title);
          return b != nullptr;
        })) {
      ADD_FAILURE() << "kein Knopf „" << title << "“";
      return false;
    }
    if (pumpUntil(
            [&] {
              b = button(page.get(), title);
              return b && b->get_mapped() && b->get_allocated_width() > 1;
            },
            std::chrono::seconds(2))) {
      return testsupport::clickMiddle(*b);
    }
    b = button(page.get(), title);
    if (!b) return false;
    b->clicked();
    return true;
  }
  const core::Assignment* assignmentOf(AppState& s, const std::string& deviceID) {
    for (const auto& a : s.config->assignments) {
      if (a.deviceID == deviceID) return &a;
    }
    return nullptr;
  }

  core::DisplayInfo left = testsupport::display("L", "Links", 0, 0);
  core::DisplayInfo right = testsupport::display("R", "Rechts", 1920, 0);
  Gtk::Window window;
  std::unique_ptr<DisplaysView> page;
};

// "Display n zuweisen" of a detached assignment puts it onto the selected display.
TEST_F(InspectorActionsGui, TheDetachedListPutsAnAssignmentOntoTheSelectedDisplay) {
  auto gone = testsupport::display("weg", "Alt", 4000, 0, 1280, 1024);
  gone.vendorID = 0x4c2d;  // another maker's panel: not attached
  core::AppConfig config;
  config.setupDone = true;
  config.assignments = {testsupport::assignmentFor(gone, "dev-1", "EING4NG", "Eingang")};
  auto& s = signedIn(config);
  s.displays().selectedDisplayKey.set("R");
  show(s);
  ASSERT_TRUE(click("Display 2 zuweisen"));
  ASSERT_TRUE(pumpUntil([&] { return assignmentOf(s, "dev-1")->displayKey == "R"; }));
}

// A take-over that fails leaves the display free and ends its confirmation: the list of
// screens shows again.
TEST_F(InspectorActionsGui, AFailedTakeoverEndsItsConfirmation) {
  server.account().devices[0].erase("player_id");  // free to take over
  auto& s = signedIn({});
  s.displays().selectedDisplayKey.set("L");
  show(s);
  auto candidates = s.screens().takeoverCandidates();
  ASSERT_FALSE(candidates.empty());
  const std::string id = candidates.front().id;
  server.script("POST", "/api/devices/" + id + "/takeover",
                testsupport::ScriptedReply::json(500, {{"error", "server_error"}}));
  ASSERT_TRUE(pumpUntil([&] { return inspector() && inspector()->takeoverList(); }));
  inspector()->takeoverList()->choose(id);
  ASSERT_TRUE(inspector()->takeoverList()->confirming());
  ASSERT_TRUE(click("Übernehmen"));
  ASSERT_TRUE(pumpUntil([&] {
    return !server.requestsTo("POST", "/api/devices/" + id + "/takeover").empty() &&
           !s.screens().busy.get();
  }));
  ASSERT_TRUE(pumpUntil([&] { return !inspector()->takeoverList()->confirming(); }));
  EXPECT_TRUE(s.config->assignments.empty());
  EXPECT_TRUE(s.notice.get().has_value());
}

}  // namespace
