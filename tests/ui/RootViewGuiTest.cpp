// The main window's root view on a real application state against the fake server: the
// sign-in form, a refused and an accepted sign-in, then a screen of the account assigned to a
// display with the view's own button.

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "app/AppFixture.h"
#include "ui/shell/AccountView.h"
#include "ui/shell/RootView.h"
#include "ui/shell/SignInView.h"

namespace {

using namespace std::chrono_literals;
using testsupport::runLoopUntil;

// The first widget below `root` for which `match` holds.
template <class W>
W* find(Gtk::Widget* root, const std::function<bool(W&)>& match) {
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
  static void SetUpTestSuite() {
    gtk_init(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();
  }
};

TEST_F(RootViewGui, SignInAndAssignAScreenToADisplay) {
  present = {testsupport::display("d-1", "Schaufenster links", 0, 0)};
  auto& s = started();
  ASSERT_EQ(s.auth.get(), app::AppState::Auth::signedOut);

  ui::shell::RootView root(s);
  Gtk::Window window;
  window.add(root);
  window.show_all();
  auto* form = dynamic_cast<ui::shell::SignInView*>(root.page());
  ASSERT_NE(form, nullptr);

  form->email().set_text("demo@quorvel.test");
  form->password().set_text("falsch");
  form->submit();
  ASSERT_TRUE(runLoopUntil([&] { return !form->message().empty(); }));
  EXPECT_EQ(form->password().get_text(), "");
  EXPECT_EQ(s.auth.get(), app::AppState::Auth::signedOut);

  form->password().set_text("demo");
  form->submit();
  ASSERT_TRUE(
      runLoopUntil([&] { return dynamic_cast<ui::shell::AccountView*>(root.page()) != nullptr; }));
  ASSERT_TRUE(runLoopUntil([&] { return s.remoteLoaded.get(); }));

  Gtk::Button* assign = nullptr;
  ASSERT_TRUE(runLoopUntil(
      [&] {
        assign = find<Gtk::Button>(root.page(),
                                   [](Gtk::Button& b) { return b.get_label() == "Zuweisen"; });
        return assign != nullptr;
      },
      5s));
  assign->clicked();
  ASSERT_TRUE(runLoopUntil([&] { return s.config->assignments.size() == 1 && !s.busy.get(); }));
  EXPECT_EQ(s.config->assignments.front().displayKey, "d-1");

  // The display's row now names its screen and the player's state.
  const std::string name = s.config->assignments.front().name;
  EXPECT_TRUE(runLoopUntil(
      [&] {
        return find<Gtk::Label>(root.page(), [&](Gtk::Label& l) {
                 return l.get_text().find(name + " — ") == 0;
               }) != nullptr;
      },
      5s));
  window.remove();
}

}  // namespace
