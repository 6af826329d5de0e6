// The displays page's buttons, clicked through the X server on a real application state against
// the fake server: the detached list's "Display n zuweisen", the end of a failed take-over, the
// inspector's move buttons and its start and stop.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/scrolledwindow.h>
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
  // The page shown on a signed-in state with `config`, the display `selected` chosen.
  AppState& showSignedIn(const core::AppConfig& config, const std::string& selected) {
    auto& s = signedIn(config);
    s.displays().selectedDisplayKey.set(selected);
    page = std::make_unique<DisplaysView>(s);
    window.set_name("main-window");
    window.set_default_size(1280, 900);
    window.add(*page);
    EXPECT_TRUE(testsupport::showAndWait(window));
    return s;
  }
  // A finished set-up with these assignments.
  static core::AppConfig setUpWith(std::vector<core::Assignment> assignments) {
    core::AppConfig config;
    config.setupDone = true;
    config.assignments = std::move(assignments);
    return config;
  }
  DisplayInspector* inspector() {
    return page ? dynamic_cast<DisplayInspector*>(page->inspector()) : nullptr;
  }
  // Clicks the button with this title through the X server, once it is drawn; a button in
  // the inspector pane is scrolled into its view first, as a person would.
  bool click(const std::string& title) {
    Gtk::Button* b = nullptr;
    if (!pumpUntil([&] {
          b = button(page.get(), title);
          return b && b->get_mapped() && b->get_allocated_width() > 1;
        })) {
      ADD_FAILURE() << "kein gezeichneter Knopf „" << title << "“";
      return false;
    }
    if (b->is_ancestor(page->pane())) {
      auto& pane = page->pane();
      auto* content = pane.get_child();
      int x = 0;
      int y = 0;
      b->translate_coordinates(*content, 0, 0, x, y);
      pane.get_vadjustment()->set_value(std::max(0, y - 40));
      if (!pumpUntil([&] {
            int inPaneX = 0;
            int inPaneY = 0;
            b->translate_coordinates(pane, 0, 0, inPaneX, inPaneY);
            return inPaneY >= 0 &&
                   inPaneY + b->get_allocated_height() <= pane.get_allocated_height();
          })) {
        ADD_FAILURE() << "„" << title << "“ kommt nicht ins Bild";
        return false;
      }
      settle();
    }
    return testsupport::clickMiddle(*b);
  }
  // Clicks the button with this title, then waits until `done` holds.
  bool clickUntil(const std::string& title, const std::function<bool()>& done) {
    if (!click(title)) return false;
    if (pumpUntil(done)) return true;
    ADD_FAILURE() << "„" << title << "“ geklickt, aber ohne Wirkung";
    return false;
  }
  const core::Assignment* assignmentOf(AppState& s, const std::string& deviceID) {
    for (const auto& a : s.config->assignments) {
      if (a.deviceID == deviceID) return &a;
    }
    return nullptr;
  }

  // The screen "dev-1" on the left display.
  core::Assignment oneScreen() const {
    return testsupport::assignmentFor(left, "dev-1", "EING4NG", "Eingang");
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
  auto& s = showSignedIn(
      setUpWith({testsupport::assignmentFor(gone, "dev-1", "EING4NG", "Eingang")}), "R");
  ASSERT_TRUE(clickUntil("Display 2 zuweisen",
                         [&] { return assignmentOf(s, "dev-1")->displayKey == "R"; }));
}

// A take-over that fails leaves the display free and ends its confirmation: the list of
// screens shows again.
TEST_F(InspectorActionsGui, AFailedTakeoverEndsItsConfirmation) {
  server.account().devices[0].erase("player_id");  // free to take over
  auto& s = showSignedIn({}, "L");
  auto candidates = s.screens().takeoverCandidates();
  ASSERT_FALSE(candidates.empty());
  const std::string id = candidates.front().id;
  server.script("POST", "/api/devices/" + id + "/takeover",
                testsupport::ScriptedReply::json(500, {{"error", "server_error"}}));
  ASSERT_TRUE(pumpUntil([&] { return inspector() && inspector()->takeoverList(); }));
  inspector()->takeoverList()->choose(id);
  ASSERT_TRUE(inspector()->takeoverList()->confirming());
  ASSERT_TRUE(clickUntil("Übernehmen", [&] {
    return !server.requestsTo("POST", "/api/devices/" + id + "/takeover").empty() &&
           !s.screens().busy.get();
  }));
  ASSERT_TRUE(pumpUntil([&] { return !inspector()->takeoverList()->confirming(); }));
  EXPECT_TRUE(s.config->assignments.empty());
  EXPECT_TRUE(s.notice.get().has_value());
}

// A move button puts the screen onto the other display, and the inspector follows it there.
TEST_F(InspectorActionsGui, AMoveButtonMovesTheScreenAndSelectsTheTarget) {
  auto& s = showSignedIn(setUpWith({oneScreen()}), "L");
  ASSERT_TRUE(clickUntil("Display 2 auswählen (Rechts)",
                         [&] { return s.displays().selectedDisplayKey.get() == "R"; }));
  EXPECT_EQ(assignmentOf(s, "dev-1")->displayKey, "R");
  ASSERT_TRUE(pumpUntil([&] {
    return inspector() && inspector()->display().key == "R" && inspector()->showsAssigned();
  }));
}

// "Wiedergabe stoppen" stops the screen and turns into "Starten", which starts it again.
TEST_F(InspectorActionsGui, StopAndStartSwitchTheScreensPlayback) {
  auto& s = showSignedIn(setUpWith({oneScreen()}), "L");
  ASSERT_TRUE(assignmentOf(s, "dev-1")->enabled);
  ASSERT_TRUE(clickUntil("Wiedergabe stoppen", [&] { return !assignmentOf(s, "dev-1")->enabled; }));
  ASSERT_TRUE(clickUntil("Starten", [&] { return assignmentOf(s, "dev-1")->enabled; }));
  EXPECT_TRUE(pumpUntil([&] { return button(page.get(), "Wiedergabe stoppen") != nullptr; }));
}

}  // namespace
