#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include "app/StatusItem.h"
#include "support/LiveWidgets.h"

namespace {

app::StatusMenuItem entry(const std::string& title) {
  return {app::StatusMenuItem::Kind::item, title, true, app::StatusAction::openManager, ""};
}

// The menu is rebuilt whenever a screen's state changes (a player recovering and running
// again after every fault): the entries it replaces must go with it.
TEST(StatusItemGuiTest, RebuildsKeepOnlyTheEntriesShown) {
  gtk_init(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  app::StatusItem item({}, [](const app::StatusMenuItem&) {});
  testsupport::LiveWidgets live;  // ends before the item
  int shown = 0;
  for (int i = 0; i < 200; ++i) {
    item.update({entry("1  Eingang — " + std::string(i % 2 ? "Aktiv" : "Wiedergabefehler")),
                 {app::StatusMenuItem::Kind::separator, "", false, {}, ""},
                 entry("Beenden")});
    shown = live.track(item.menu());
  }
  EXPECT_GT(shown, 3);  // the menu, its three entries and their labels
  EXPECT_EQ(live.alive(), static_cast<std::size_t>(shown));
}

}  // namespace
