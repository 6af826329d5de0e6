// The displays page on a real application state against the fake server: the arrangement's
// tiles and their colours, the header that stacks, the inspector's header on one baseline and
// its rows kept in place, the removal by its confirmation, a switch to an account screen, work
// that ends after its inspector went, and thumbnails read while the main loop runs on.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "ViewProbes.h"
#include "app/AppFixture.h"
#include "platform/image/JpegEncoding.h"
#include "support/ResponsivenessProbe.h"
#include "support/Screenshot.h"
#include "support/ViewTheme.h"
#include "ui/displays/ArrangementLayout.h"
#include "ui/displays/DisplayInspector.h"
#include "ui/displays/DisplaysView.h"
#include "ui/displays/OtherScreenInspector.h"
#include "ui/kit/Theme.h"

namespace {

using namespace std::chrono_literals;
using app::AppState;
using testsupport::baselineIn;
using testsupport::Json;
using testsupport::near;
using testsupport::pumpUntil;
using testsupport::Rgb;
using ui::displays::DisplayInspector;
using ui::displays::DisplaysView;
using ui::kit::Theme;

Rgb rgb(const ui::kit::Colour& c) {
  return {int(std::lround(c.red * 255)), int(std::lround(c.green * 255)),
          int(std::lround(c.blue * 255))};
}

class DisplaysViewGui : public testsupport::AppFixture {
 protected:
  static void SetUpTestSuite() { testsupport::startViewTests(VISTARO_SOURCE_DIR); }
  DisplaysViewGui() { present = {left, right}; }
  ~DisplaysViewGui() override {
    window.remove();
    page.reset();
  }

  AppState& signedIn() {
    storeSecret(core::Keychain::kToken, server.account().token);
    auto& s = started();
    EXPECT_TRUE(pumpUntil([&] { return s.session().remoteLoaded.get(); }));
    return s;
  }
  DisplaysView& show(AppState& s, int width = 1280, int height = 760) {
    page = std::make_unique<DisplaysView>(s);
    window.set_name("main-window");
    window.set_default_size(width, height);
    window.add(*page);
    EXPECT_TRUE(testsupport::showAndWait(window));
    return *page;
  }
  DisplayInspector* displayInspector() {
    return dynamic_cast<DisplayInspector*>(page->inspector());
  }
  // Saves an assignment of the account's screen "dev-1" on the left display.
  void assignLeft() {
    core::AppConfig config;
    config.setupDone = true;
    config.assignments = {testsupport::assignmentFor(left, "dev-1", "EING4NG", "Eingang")};
    saveConfig(config);
  }
  Gdk::Rectangle placeIn(Gtk::Widget& widget, Gtk::Widget& ancestor) {
    int x = 0;
    int y = 0;
    widget.translate_coordinates(ancestor, 0, 0, x, y);
    return {x, y, widget.get_allocated_width(), widget.get_allocated_height()};
  }

  // The account's screens "dev-0" … offline, each named "Bildschirm n", in place of the demo's.
  void accountScreens(int count) {
    auto& devices = server.account().devices;
    devices.clear();
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      devices.push_back({{"id", "dev-" + n},
                         {"device_code", "C" + n},
                         {"name", "Bildschirm " + n},
                         {"online", false},
                         {"page_ids", Json::array()}});
    }
  }
  // Saved assignments of the first `count` account screens, on displays not attached.
  void detachedAssignments(int count) {
    core::AppConfig config;
    config.setupDone = true;
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      auto gone = testsupport::display("weg-" + n, "Alt " + n, 4000, 0, 1280, 1024);
      gone.vendorID = 0x4c2d;  // another maker's panels: none of them is attached
      gone.modelID = i + 1;
      auto a = testsupport::assignmentFor(gone, "dev-" + n, "C" + n, "Bildschirm " + n);
      config.assignments.push_back(a);
    }
    saveConfig(config);
  }
  // The texts of the labels below `widget`, in order.
  static std::vector<std::string> texts(Gtk::Widget& widget) {
    std::vector<std::string> out;
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) out.push_back(label->get_text());
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
      for (auto* child : container->get_children()) {
        for (auto& t : texts(*child)) out.push_back(t);
      }
    }
    return out;
  }
  static bool shows(Gtk::Widget* widget, const std::string& text) {
    if (!widget) return false;
    auto all = texts(*widget);
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  core::DisplayInfo left = testsupport::display("L", "Schaufenster links", 0, 0);
  core::DisplayInfo right = testsupport::display("R", "Theke", 1920, 0, 1080, 1920);
  Gtk::Window window;
  std::unique_ptr<DisplaysView> page;
};

TEST_F(DisplaysViewGui, TheArrangementPlacesItsTilesAndMarksTheSelection) {
  auto& s = started();
  auto& view = show(s);
  auto& arrangement = view.arrangement();
  ASSERT_EQ(arrangement.tileCount(), 2u);
  const int w = arrangement.get_allocated_width();
  const int h = arrangement.get_allocated_height();
  EXPECT_GE(h, ui::displays::ArrangementView::kMinHeight);
  auto layout = ui::displays::arrangementLayout(s.displays().list.get(), w, h);
  for (std::size_t i = 0; i < 2; ++i) {
    auto* tile = arrangement.tile(s.displays().list->at(i).key);
    ASSERT_NE(tile, nullptr);
    auto place = placeIn(*tile, arrangement);
    EXPECT_NEAR(place.get_x(), layout.tiles[i].x, 1);
    EXPECT_NEAR(place.get_y(), layout.tiles[i].y, 1);
    EXPECT_NEAR(place.get_width(), layout.tiles[i].width, 1);
    EXPECT_NEAR(place.get_height(), layout.tiles[i].height, 1);
  }
  EXPECT_EQ(arrangement.tile("R")->accessibleLabel(), "Display 2: Theke, Status: Nicht zugewiesen");

  // A click selects the right display: a 2-point accent border and an accent number; the
  // left tile keeps its thin border.
  s.displays().selectedRemoteID.set("irgendwas");
  arrangement.tile("R")->clicked();
  EXPECT_EQ(s.displays().selectedDisplayKey.get(), "R");
  EXPECT_EQ(s.displays().selectedRemoteID.get(), std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return arrangement.tile("R")->selected(); }));
  auto* selected = arrangement.tile("R");
  std::optional<testsupport::Screenshot> shot;
  ASSERT_TRUE(pumpUntil([&] {
    shot = testsupport::Screenshot::of(*selected);
    return shot && near(shot->at(1, shot->height() / 2), rgb(Theme::accent));
  }));
  EXPECT_TRUE(near(shot->at(0, shot->height() / 2), rgb(Theme::accent)));
  EXPECT_TRUE(near(shot->at(shot->width() / 2, 1), rgb(Theme::accent)));
  auto other = testsupport::Screenshot::of(*arrangement.tile("L"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(near(other->at(0, other->height() / 2), rgb(Theme::accent)));
  EXPECT_TRUE(near(other->at(1, other->height() / 2), rgb(Theme::panel)));
  // The tag "Nicht zugewiesen" on its neutral fill.
  auto tag = testsupport::Screenshot::of(selected->tag());
  ASSERT_TRUE(tag);
  EXPECT_GT(tag->share(0, 0, tag->width(), tag->height(), rgb(Theme::neutral)), 0.4);

  // The inspector shows the selected display.
  ASSERT_TRUE(pumpUntil([&] { return displayInspector() != nullptr; }));
  EXPECT_EQ(displayInspector()->display().key, "R");
  EXPECT_EQ(view.pane().get_allocated_width(), DisplaysView::kPaneWidth);
}

TEST_F(DisplaysViewGui, TheHeaderStacksWhenNarrow) {
  auto& s = started();
  auto& view = show(s, 1400, 700);
  ASSERT_TRUE(pumpUntil([&] { return view.header().shown() == &view.wideHeader(); }));
  window.resize(760, 700);
  ASSERT_TRUE(pumpUntil([&] { return view.header().shown() == &view.narrowHeader(); }));
  window.resize(1400, 700);
  ASSERT_TRUE(pumpUntil([&] { return view.header().shown() == &view.wideHeader(); }));
  // Without a player or an assignment two actions wait; the kiosk names where to set a PIN.
  EXPECT_TRUE(view.actions().identify().get_sensitive());
  EXPECT_FALSE(view.actions().reload().get_sensitive());
  EXPECT_FALSE(view.actions().kiosk().get_sensitive());
  EXPECT_EQ(view.actions().kiosk().get_tooltip_text(),
            "Bitte zuerst unter „Einstellungen“ eine Verwaltungs-PIN festlegen.");
  // No display at all: the empty canvas and the pane's note.
  present.clear();
  s.displays().refreshDisplays();
  ASSERT_TRUE(pumpUntil([&] { return view.arrangement().tileCount() == 0; }));
  EXPECT_EQ(view.title().subtitleLabel()->get_text(),
            "0 Displays verbunden · 0 mit QUORVEL-Bildschirm");
  auto* note = dynamic_cast<Gtk::Box*>(view.inspector());
  ASSERT_NE(note, nullptr);
  ASSERT_EQ(note->get_children().size(), 1u);
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(note->get_children()[0])->get_text(),
            "Keine Displays erkannt.");
}

// The number, the display's name and the identify button's title stand on one baseline,
// though the number is set more than twice as large.
TEST_F(DisplaysViewGui, TheInspectorsHeaderStandsOnOneBaseline) {
  auto& s = started();
  s.displays().selectedDisplayKey.set("L");
  show(s);
  ASSERT_TRUE(pumpUntil(
      [&] { return displayInspector() && displayInspector()->identifyButton().get_mapped(); }));
  settle();
  auto* inspector = displayInspector();
  auto& number = inspector->numberLabel();
  auto& name = inspector->nameLabel();
  auto* title = dynamic_cast<Gtk::Label*>(inspector->identifyButton().get_child());
  ASSERT_NE(title, nullptr);
  auto& header = *number.get_parent();
  EXPECT_EQ(number.get_text(), "1");
  EXPECT_EQ(name.get_text(), "Schaufenster links");
  const int line = baselineIn(number, header);
  EXPECT_NEAR(baselineIn(name, header), line, 1);
  EXPECT_NEAR(baselineIn(*title, header), line, 1);
  // So the name sits lower than the number's top.
  int nameX = 0;
  int nameY = 0;
  name.translate_coordinates(header, 0, 0, nameX, nameY);
  EXPECT_GT(nameY, 4);
}

// Player ticks and unchanged account lists leave the inspector's rows and move buttons as they
// are, the very widgets; a changed fact sets that row's value alone.
TEST_F(DisplaysViewGui, TheInspectorKeepsItsRowsAcrossRefreshes) {
  assignLeft();
  auto& s = signedIn();
  s.displays().selectedDisplayKey.set("L");
  show(s);
  ASSERT_TRUE(pumpUntil([&] { return displayInspector() && displayInspector()->showsAssigned(); }));
  auto* inspector = displayInspector();
  ASSERT_TRUE(pumpUntil([&] { return inspector->moveButton("R") != nullptr; }));
  settle();
  auto* move = inspector->moveButton("R");
  auto* online = inspector->statusRows().row(ui::displays::RowKind::fact, "Status in QUORVEL");
  ASSERT_NE(online, nullptr);
  EXPECT_TRUE(shows(online, "online"));
  const auto status = inspector->statusRows().work();
  const auto facts = inspector->factRows().work();
  const auto moves = inspector->moveWork();

  for (int i = 0; i < 5; ++i) {
    s.displays().playerStatuses.set(s.displays().playerStatuses.get());
    settle();
  }
  run(s.session().refreshRemote());
  settle();
  ASSERT_EQ(displayInspector(), inspector);
  EXPECT_EQ(inspector->moveButton("R"), move);
  EXPECT_EQ(inspector->statusRows().row(ui::displays::RowKind::fact, "Status in QUORVEL"), online);
  for (const auto& [now, before] :
       {std::pair{inspector->statusRows().work(), status},
        std::pair{inspector->factRows().work(), facts}, std::pair{inspector->moveWork(), moves}}) {
    EXPECT_EQ(now.made, before.made);
    EXPECT_EQ(now.refreshed, before.refreshed);
    EXPECT_EQ(now.moved, before.moved);
  }

  // The account screen goes offline: its row says so, and nothing else is touched.
  for (auto& device : server.account().devices) {
    if (device["id"] == "dev-1") device["online"] = false;
  }
  run(s.session().refreshRemote());
  settle();
  EXPECT_EQ(inspector->statusRows().row(ui::displays::RowKind::fact, "Status in QUORVEL"), online);
  EXPECT_TRUE(shows(online, "Status noch nicht gemeldet"));
  EXPECT_EQ(inspector->statusRows().work().made, status.made);
  EXPECT_EQ(inspector->statusRows().work().refreshed, status.refreshed + 1);
  EXPECT_EQ(inspector->factRows().work().refreshed, facts.refreshed);
  EXPECT_EQ(inspector->moveWork().refreshed, moves.refreshed);
}

TEST_F(DisplaysViewGui, AnAssignedScreenIsRemovedThroughItsConfirmation) {
  assignLeft();
  auto& s = signedIn();
  s.displays().selectedDisplayKey.set("L");
  auto& view = show(s);
  ASSERT_TRUE(pumpUntil([&] { return displayInspector() && displayInspector()->showsAssigned(); }));
  auto* inspector = displayInspector();
  EXPECT_EQ(view.title().subtitleLabel()->get_text(),
            "2 Displays verbunden · 1 mit QUORVEL-Bildschirm");
  EXPECT_EQ(inspector->renameField().get_text(), "Eingang");
  EXPECT_FALSE(inspector->saveButton().get_visible());
  inspector->renameField().set_text("   ");
  EXPECT_FALSE(inspector->saveButton().get_visible());
  inspector->renameField().set_text("Eingang Nord");
  EXPECT_TRUE(inspector->saveButton().get_visible());

  // The playback mode: three equal segments, 24 high, the selected one filled light.
  auto* choice = inspector->playbackChoice();
  ASSERT_NE(choice, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return choice->get_mapped(); }));
  EXPECT_EQ(choice->selected(), 0u);
  const int width0 = choice->segment(0).get_allocated_width();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(choice->segment(i).get_allocated_width(), width0, 1);
    EXPECT_EQ(choice->segment(i).get_allocated_height(), 24);
  }
  std::optional<testsupport::Screenshot> segment;
  ASSERT_TRUE(pumpUntil([&] {
    segment = testsupport::Screenshot::of(choice->segment(0));
    return segment &&
           segment->share(0, 0, segment->width(), segment->height(), rgb(Theme::primaryFill)) > 0.5;
  }));
  auto unselected = testsupport::Screenshot::of(choice->segment(1));
  ASSERT_TRUE(unselected);
  EXPECT_LT(
      unselected->share(0, 0, unselected->width(), unselected->height(), rgb(Theme::primaryFill)),
      0.05);

  // Removal: asked first, cancelled, asked again, confirmed.
  inspector->removeButton().clicked();
  ASSERT_TRUE(pumpUntil([&] { return inspector->confirmRemoveButton().get_mapped(); }));
  EXPECT_FALSE(inspector->removeButton().get_visible());
  inspector->cancelRemoveButton().clicked();
  ASSERT_TRUE(pumpUntil([&] { return inspector->removeButton().get_mapped(); }));
  EXPECT_FALSE(inspector->confirmRemoveButton().get_mapped());
  inspector->removeButton().clicked();
  ASSERT_TRUE(pumpUntil([&] { return inspector->confirmRemoveButton().get_mapped(); }));
  inspector->confirmRemoveButton().clicked();
  ASSERT_TRUE(pumpUntil([&] { return s.config->assignments.empty() && !s.screens().busy.get(); }));
  EXPECT_EQ(server.requestsTo("DELETE", "/api/devices/dev-1").size(), 1u);
  ASSERT_TRUE(pumpUntil([&] { return !inspector->showsAssigned(); }));
  EXPECT_EQ(displayInspector(), inspector);  // the same display: the same inspector
}

TEST_F(DisplaysViewGui, AClickOnAnAccountScreenShowsItAndATileReturnsToTheDisplay) {
  server.account().devices.push_back({{"id", "dev-2"},
                                      {"device_code", "ZWEI22"},
                                      {"online", false},
                                      {"page_ids", Json::array()},
                                      {"prerender", {{"total", 4}, {"ready", 4}}}});
  auto& s = signedIn();
  s.displays().selectedDisplayKey.set("L");
  auto& view = show(s);
  ASSERT_TRUE(pumpUntil([&] { return view.otherScreensList().get_mapped(); }));
  auto* row = dynamic_cast<Gtk::Button*>(view.otherScreensList().row("dev-2"));
  ASSERT_NE(row, nullptr);
  row->clicked();
  ui::displays::OtherScreenInspector* other = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    other = dynamic_cast<ui::displays::OtherScreenInspector*>(view.inspector());
    return other != nullptr;
  }));
  EXPECT_EQ(other->deviceID(), "dev-2");
  EXPECT_EQ(other->title().get_text(), "ZWEI22");
  EXPECT_EQ(s.displays().selectedDisplayKey.get(), "L");
  EXPECT_FALSE(view.arrangement().tile("L")->selected());

  view.arrangement().tile("L")->clicked();
  ASSERT_TRUE(pumpUntil([&] { return displayInspector() != nullptr; }));
  EXPECT_TRUE(view.arrangement().tile("L")->selected());
  EXPECT_EQ(s.displays().selectedRemoteID.get(), std::nullopt);
}

// A creation that ends after its inspector was replaced (another display) or its page was
// left answers neither: the new inspector keeps what was typed into it.
TEST_F(DisplaysViewGui, ACreationEndingAfterItsInspectorWentTouchesNothing) {
  auto& s = signedIn();
  s.displays().selectedDisplayKey.set("L");
  show(s);
  ASSERT_TRUE(pumpUntil([&] { return displayInspector() != nullptr; }));
  auto* first = displayInspector();
  first->newNameField().set_text("Links");
  first->create();
  EXPECT_TRUE(s.screens().busy.get());
  ASSERT_TRUE(pumpUntil([&] { return !first->createButton().get_sensitive(); }));
  EXPECT_EQ(first->createButton().get_label(), "Bildschirm wird erstellt …");
  // Return while it runs starts nothing more.
  first->newNameField().activate();

  page->arrangement().tile("R")->clicked();
  ASSERT_TRUE(pumpUntil(
      [&] { return displayInspector() != nullptr && displayInspector()->display().key == "R"; }));
  displayInspector()->newNameField().set_text("Bleibt");
  ASSERT_TRUE(pumpUntil([&] { return !s.screens().busy.get(); }));
  settle();
  EXPECT_EQ(displayInspector()->newNameField().get_text(), "Bleibt");
  EXPECT_EQ(server.requestsTo("POST", "/api/screen/register").size(), 1u);
  ASSERT_EQ(s.config->assignments.size(), 1u);
  EXPECT_EQ(s.config->assignments[0].displayKey, "L");

  // Leaving the page while a creation runs.
  displayInspector()->create();
  window.remove();
  page.reset();
  ASSERT_TRUE(pumpUntil([&] { return !s.screens().busy.get(); }));
  settle();
  EXPECT_EQ(s.config->assignments.size(), 2u);
}

// The sequence of an assigned screen with its thumbnails already on disk: the rows show the
// pictures once they are read, and the main loop runs on meanwhile.
TEST_F(DisplaysViewGui, ThumbnailsAreReadWhileTheMainLoopRunsOn) {
  assignLeft();
  auto& s = signedIn();
  run(s.session().loadSequence("dev-1", true));
  ASSERT_TRUE(s.session().sequences->contains("dev-1"));
  const auto sequence = s.session().sequences->at("dev-1");
  ASSERT_EQ(sequence.pages.size(), 2u);
  platform::image::Image image{480, 270, std::vector<std::uint8_t>(480 * 270 * 3, 200)};
  auto jpeg = platform::image::encodeJPEG(image, 0.8);
  ASSERT_TRUE(jpeg);
  for (const auto& p : sequence.pages) {
    auto file =
        s.thumbnails().dir / (pagevideo::PageThumbnails::key(p.raw, sequence.ratio) + ".jpg");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
  }

  testsupport::ResponsivenessProbe probe;
  s.displays().selectedDisplayKey.set("L");
  show(s);
  ASSERT_TRUE(pumpUntil([&] { return displayInspector() && displayInspector()->sequence(); }));
  auto* view = displayInspector()->sequence();
  ASSERT_TRUE(pumpUntil([&] {
    return view->preview(0) && view->preview(0)->hasPicture() && view->preview(1) &&
           view->preview(1)->hasPicture();
  }));
  EXPECT_GT(probe.ticks(), 0);
  EXPECT_EQ(view->summary().get_text(), "2 Seiten · ein Durchlauf 30 s");
  // The preview fills its 64 × 36 frame with the picture's light grey.
  std::optional<testsupport::Screenshot> shot;
  ASSERT_TRUE(pumpUntil([&] {
    shot = testsupport::Screenshot::of(*view->preview(0));
    return shot && near(shot->at(32, 18), Rgb{200, 200, 200}, 10);
  }));
  EXPECT_EQ(shot->width(), 64);
  EXPECT_EQ(shot->height(), 36);
}

// Player ticks and unchanged screen lists touch no row; a changed screen redraws its row
// alone, and a screen that comes online moves to the top by one move.
TEST_F(DisplaysViewGui, RowsAreTouchedOnlyWhenWhatTheyShowChanged) {
  accountScreens(8);
  detachedAssignments(2);
  auto& s = signedIn();
  s.displays().selectedDisplayKey.set("L");
  auto& view = show(s);
  auto& others = view.otherScreensList();
  ASSERT_TRUE(pumpUntil([&] { return others.get_mapped() && others.rowCount() == 6; }));
  ASSERT_TRUE(pumpUntil([&] { return displayInspector() != nullptr; }));
  EXPECT_EQ(view.detachedList().rowCount(), 2u);
  EXPECT_EQ(displayInspector()->reattachCount(), 2u);
  settle();
  const auto before = others.work();
  const auto detachedBefore = view.detachedList().work();
  const auto reattachBefore = displayInspector()->reattachWork();
  const auto takeoverBefore = displayInspector()->takeoverList()->work();

  for (int i = 0; i < 3; ++i) {
    s.displays().playerStatuses.set(s.displays().playerStatuses.get());
    settle();
  }
  run(s.session().refreshRemote());
  settle();
  EXPECT_EQ(others.work().made, before.made);
  EXPECT_EQ(others.work().refreshed, before.refreshed);
  EXPECT_EQ(others.work().moved, before.moved);
  EXPECT_EQ(view.detachedList().work().refreshed, detachedBefore.refreshed);
  EXPECT_EQ(view.detachedList().work().moved, detachedBefore.moved);
  EXPECT_EQ(displayInspector()->reattachWork().refreshed, reattachBefore.refreshed);
  EXPECT_EQ(displayInspector()->takeoverList()->work().refreshed, takeoverBefore.refreshed);
  EXPECT_EQ(displayInspector()->takeoverList()->work().moved, takeoverBefore.moved);

  // "Bildschirm 6" comes online: it goes first, and only its row changes.
  server.account().devices[6]["online"] = true;
  run(s.session().refreshRemote());
  settle();
  EXPECT_EQ(others.work().made, before.made);
  EXPECT_EQ(others.work().refreshed, before.refreshed + 1);
  EXPECT_EQ(others.work().moved, before.moved + 1);
  auto* first = others.row("dev-6");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(shows(first, "Online"));
  ASSERT_TRUE(pumpUntil([&] {
    return first->get_allocation().get_y() < others.row("dev-2")->get_allocation().get_y();
  }));
}

// With the window closed the page does no work however often the players and the account
// change; shown again, it catches up at once.
TEST_F(DisplaysViewGui, AClosedWindowsPageWaitsAndCatchesUpWhenShown) {
  accountScreens(5);
  auto& s = signedIn();
  auto& view = show(s);
  auto& others = view.otherScreensList();
  ASSERT_TRUE(pumpUntil([&] { return others.get_mapped() && others.rowCount() == 5; }));
  settle();
  window.hide();
  ASSERT_TRUE(pumpUntil([&] { return !view.get_mapped(); }));
  const auto before = others.work();

  server.account().devices[3]["name"] = "Umbenannt";
  server.account().devices[4]["online"] = true;
  for (int i = 0; i < 5; ++i) {
    s.displays().playerStatuses.set(s.displays().playerStatuses.get());
    run(s.session().refreshRemote());
    settle();
  }
  EXPECT_EQ(others.work().made, before.made);
  EXPECT_EQ(others.work().refreshed, before.refreshed);
  EXPECT_EQ(others.work().moved, before.moved);
  EXPECT_FALSE(shows(others.row("dev-3"), "Umbenannt"));

  window.show();
  ASSERT_TRUE(pumpUntil([&] { return shows(others.row("dev-3"), "Umbenannt"); }));
  EXPECT_TRUE(shows(others.row("dev-4"), "Online"));
  EXPECT_EQ(others.work().refreshed, before.refreshed + 2);
}

// Long lists show their first rows and count the rest; the account's other screens are built
// further as the list is scrolled to its end.
TEST_F(DisplaysViewGui, LongListsShowTheirFirstRowsAndCountTheRest) {
  accountScreens(60);
  detachedAssignments(22);
  auto& s = signedIn();
  s.displays().selectedDisplayKey.set("L");
  auto& view = show(s);
  auto& others = view.otherScreensList();
  ASSERT_TRUE(pumpUntil([&] { return others.get_mapped() && displayInspector() != nullptr; }));
  auto* inspector = displayInspector();
  auto* takeover = inspector->takeoverList();
  ASSERT_NE(takeover, nullptr);

  struct Expected {
    const char* list;
    std::size_t rows;
    Gtk::Label& more;
    std::size_t count;
  };
  const std::vector<Expected> lists = {
      {"weitere Bildschirme", 25, others.more(), others.rowCount()},
      {"nicht verbundene", 8, view.detachedList().more(), view.detachedList().rowCount()},
      {"zuweisen", 20, inspector->reattachMore(), inspector->reattachCount()},
      {"übernehmen", 25, takeover->more(), takeover->rowCount()},
  };
  const std::vector<std::string> moreTexts = {"… und 13 weitere", "… und 14 weitere",
                                              "… und 2 weitere", "… und 13 weitere"};
  for (std::size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(lists[i].list);
    EXPECT_EQ(lists[i].count, lists[i].rows);
    EXPECT_TRUE(lists[i].more.get_mapped());
    EXPECT_EQ(lists[i].more.get_text(), moreTexts[i]);
  }

  // Scrolled to its end, the list builds the rest and stops counting.
  ASSERT_TRUE(pumpUntil([&] {
    auto adjustment = others.scroller().get_vadjustment();
    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
    return others.rowCount() == 38;
  }));
  ASSERT_TRUE(pumpUntil([&] { return !others.more().get_visible(); }));
  EXPECT_NE(others.row("dev-59"), nullptr);
}

}  // namespace
