// Every widget of the kit in one themed window, read back from the X server: colours by pixel
// probes, sizes by allocation; the field's undo history and the switch's row.

#include <chrono>

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "support/PointerInput.h"
#include "support/Screenshot.h"
#include "support/TempDir.h"
#include "support/ViewTheme.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/AppField.h"
#include "ui/kit/AppToggle.h"
#include "ui/kit/FactRow.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/Headings.h"
#include "ui/kit/Images.h"
#include "ui/kit/KeyedList.h"
#include "ui/kit/Layout.h"
#include "ui/kit/NoticeBar.h"
#include "ui/kit/Panel.h"
#include "ui/kit/StatusTag.h"
#include "ui/kit/Text.h"
#include "ui/kit/Theme.h"
#include "ui/kit/TypeScale.h"

// Key symbols for the key strokes; Xlib's own header is not needed.
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using testsupport::near;
using testsupport::over;
using testsupport::pumpUntil;
using testsupport::Rgb;
using testsupport::Screenshot;
using ui::kit::AppButton;
using Kind = AppButton::Kind;

constexpr Rgb kBackground{23, 24, 26};
constexpr Rgb kLime{200, 250, 54};
constexpr Rgb kControl{42, 44, 48};
constexpr Rgb kPanel{35, 37, 40};
constexpr Rgb kDanger{255, 83, 74};
constexpr Rgb kWarning{245, 174, 66};

class KitGallery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::startViewTests(VISTARO_SOURCE_DIR); }

  KitGallery() {
    window.set_name("main-window");
    window.set_default_size(640, 600);
    column.set_border_width(20);
    window.add(column);
  }

  // A widget's colour at a point, once the window shows it.
  Rgb pixel(Gtk::Widget& widget, int x, int y) {
    auto shot = Screenshot::of(widget);
    return shot ? shot->at(x, y) : Rgb{-1000, -1000, -1000};
  }
  bool shows(Gtk::Widget& widget, int x, int y, Rgb colour, int tolerance = 6) {
    Rgb seen;
    bool ok = pumpUntil([&] {
      seen = pixel(widget, x, y);
      return near(seen, colour, tolerance);
    });
    if (!ok)
      ADD_FAILURE() << "(" << x << "," << y << ") shows " << seen.r << "," << seen.g << ","
                    << seen.b << " for " << colour.r << "," << colour.g << "," << colour.b;
    return ok;
  }

  Gtk::Window window;
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 12};
};

TEST_F(KitGallery, ButtonsFieldsTagsNoticesAndSwitchesHaveTheirLookAndSize) {
  AppButton lime("Speichern", Kind::lime);
  AppButton disabled("Speichern", Kind::lime);
  disabled.set_sensitive(false);
  AppButton small("Klein", Kind::secondary, true);
  AppButton quiet("Leise", Kind::quiet);
  ui::kit::AppField field("E-Mail-Adresse");
  ui::kit::StatusTag tag("Online", ui::kit::StatusTag::Tone::online);
  ui::kit::NoticeBar fail("Der Server antwortet nicht.", ui::kit::NoticeBar::Tone::fail,
                          std::nullopt, nullptr, [] {});
  ui::kit::NoticeBar warn("Nicht angemeldet.", ui::kit::NoticeBar::Tone::warn,
                          Glib::ustring("Anmelden"), [] {});
  ui::kit::AppToggle on("Seitenvideos erstellen", true);
  ui::kit::AppToggle off("3D-Modelle berechnen", false);
  ui::kit::Panel panel(16);
  ui::kit::FactRow fact("Server", "https://quorvel.test", true);
  panel.pack_start(fact, Gtk::PACK_SHRINK);
  ui::kit::SectionHead head("Straße");
  ui::kit::PageTitle title("Einstellungen");
  ui::kit::PageTitle titled("Einstellungen", Glib::ustring("Wiedergabe und Rechner"));

  Gtk::Box buttons(Gtk::ORIENTATION_HORIZONTAL, 8);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&lime, &disabled, &small, &quiet}) {
    buttons.pack_start(*w, Gtk::PACK_SHRINK);
  }
  Gtk::Box tags(Gtk::ORIENTATION_HORIZONTAL, 8);
  tags.pack_start(tag, Gtk::PACK_SHRINK);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{
           &buttons, &field, &tags, &fail, &warn, &on, &off, &panel, &head, &title, &titled}) {
    column.pack_start(*w, Gtk::PACK_SHRINK);
  }
  ASSERT_TRUE(testsupport::showAndWait(window));

  // Sizes: 32 and 26 high buttons, a 34 high field, an 18 high tag, notices at least 38.
  EXPECT_EQ(lime.get_allocated_height(), 32);
  EXPECT_EQ(small.get_allocated_height(), 26);
  EXPECT_EQ(field.get_allocated_height(), 34);
  EXPECT_EQ(tag.get_allocated_height(), 18);
  EXPECT_GE(fail.get_allocated_height(), 38);
  EXPECT_EQ(on.track().get_allocated_width(), 38);
  EXPECT_EQ(on.track().get_allocated_height(), 20);
  EXPECT_EQ(title.get_children().size(), 1u);
  EXPECT_EQ(head.get_text(), "STRASSE");
  EXPECT_EQ(head.title(), "Straße");
  EXPECT_NE(fail.closeButton(), nullptr);
  EXPECT_EQ(fail.actionButton(), nullptr);
  EXPECT_EQ(warn.closeButton(), nullptr);
  ASSERT_NE(warn.actionButton(), nullptr);
  EXPECT_EQ(warn.actionButton()->get_allocated_height(), 26);

  // Colours: lime; disabled lime at 40 % over the background; the window's background.
  EXPECT_TRUE(shows(lime, 4, 16, kLime)) << "lime";
  EXPECT_TRUE(shows(disabled, 4, 16, over(kLime, 0.4, kBackground), 8)) << "disabled";
  EXPECT_TRUE(shows(window, 2, 2, kBackground)) << "background";
  EXPECT_TRUE(shows(quiet, 4, 16, kBackground)) << "quiet has no fill";
  EXPECT_TRUE(shows(small, 4, 13, kControl)) << "secondary";
  EXPECT_TRUE(shows(tag, 2, 9, kLime)) << "online tag";
  EXPECT_TRUE(shows(field, 4, 17, kControl)) << "field";
  // The stripes: red for a failure, amber otherwise; the bar itself on the panel colour.
  EXPECT_TRUE(shows(fail, 1, 19, kDanger)) << "fail stripe";
  EXPECT_TRUE(shows(warn, 1, 19, kWarning)) << "warn stripe";
  EXPECT_TRUE(shows(fail, 8, 4, kPanel)) << "notice fill";
  EXPECT_TRUE(shows(panel, 8, 8, kPanel)) << "panel fill";
  // Switches: a lime track when on, the control colour when off.
  int ox = 0;
  int oy = 0;
  on.track().translate_coordinates(on, 0, 0, ox, oy);
  EXPECT_TRUE(shows(on, ox + 24, oy + 2, kLime)) << "on";
  EXPECT_TRUE(shows(off, ox + 24, oy + 2, kControl)) << "off";

  // Focus turns the field's border lime at 60 % over its fill.
  field.grab_focus();
  EXPECT_TRUE(shows(field, 0, 17, over(kLime, 0.6, kControl), 10)) << "focus border";
}

// Clicks through the X server, as a person gives them: on the middle of the track, on the knob
// at either end, on both ends of the track and on the label, each toggles the switch once.
TEST_F(KitGallery, AClickAnywhereOnTheSwitchRowToggles) {
  ui::kit::AppToggle toggle("Beim Anmelden starten");
  column.pack_start(toggle, Gtk::PACK_SHRINK);
  ASSERT_TRUE(testsupport::showAndWait(window));
  std::vector<bool> told;
  toggle.signalToggled().connect([&](bool value) { told.push_back(value); });
  auto& track = toggle.track();
  const int w = track.get_allocated_width();
  const int h = track.get_allocated_height();
  struct Point {
    Gtk::Widget* widget;
    int x;
    int y;
    const char* where;
  };
  const Point points[] = {
      {&track, w / 2, h / 2, "middle of the track"},
      {&track, w - 8, h / 2, "knob at the trailing end"},
      {&track, 8, h / 2, "knob at the leading end"},
      {&track, 1, 1, "corner of the track"},
      {&toggle.label(), 5, 5, "label"},
  };
  bool expected = false;
  for (const auto& point : points) {
    expected = !expected;
    ASSERT_TRUE(testsupport::clickAt(*point.widget, point.x, point.y)) << point.where;
    EXPECT_TRUE(pumpUntil([&] { return toggle.active() == expected; }, 5s)) << point.where;
  }
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false, true}));
}

// An empty field's placeholder in the tertiary text colour (white at 50 % over the control
// colour): its strongest pixels reach that colour and no further.
// Tab from a field onto a switch: a lime ring (as a focused field's border) surrounds its
// track, on both sides; Tab onwards takes it away.
TEST_F(KitGallery, AFocusedSwitchShowsARing) {
  ui::kit::AppField before("Vorher");
  ui::kit::AppToggle toggle("Beim Anmelden starten", true);
  ui::kit::AppField after("Nachher");
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&before, &toggle, &after}) {
    column.pack_start(*w, Gtk::PACK_SHRINK);
  }
  ASSERT_TRUE(testsupport::showAndWait(window));
  ASSERT_TRUE(pumpUntil([&] { return window.has_toplevel_focus(); }));
  before.grab_focus();
  int tx = 0;
  int ty = 0;
  toggle.track().translate_coordinates(toggle, 0, 0, tx, ty);
  const int middle = ty + toggle.track().get_allocated_height() / 2;
  const int left = tx - 3;
  const int right = tx + toggle.track().get_allocated_width() + 2;
  const Rgb ring = over(kLime, 0.6, kBackground);
  EXPECT_TRUE(shows(toggle, left, middle, kBackground)) << "no ring without focus";

  testsupport::typeKeys({XK_Tab});
  ASSERT_TRUE(pumpUntil([&] { return toggle.has_focus(); }));
  EXPECT_TRUE(shows(toggle, left, middle, ring, 10)) << "ring, leading side";
  int wx = 0;
  int wy = 0;
  toggle.translate_coordinates(window, right, middle, wx, wy);
  EXPECT_TRUE(shows(window, wx, wy, ring, 10)) << "ring, trailing side";

  testsupport::typeKeys({XK_Tab});
  ASSERT_TRUE(pumpUntil([&] { return after.has_focus(); }));
  EXPECT_TRUE(shows(toggle, left, middle, kBackground)) << "the ring goes with the focus";
}

TEST_F(KitGallery, APlaceholderIsDrawnInTheTertiaryTextColour) {
  ui::kit::AppField field("Name des Bildschirms, z. B. Theke links");
  // GTK shows the placeholder while the field has no focus: the button takes it.
  AppButton other("Weiter", Kind::secondary);
  column.pack_start(other, Gtk::PACK_SHRINK);
  column.pack_start(field, Gtk::PACK_SHRINK);
  ASSERT_TRUE(testsupport::showAndWait(window));
  other.grab_focus();
  const Rgb tertiary = over({255, 255, 255}, 0.5, kControl);
  Rgb brightest{0, 0, 0};
  pumpUntil([&] {
    auto shot = Screenshot::of(field);
    if (!shot) return false;
    brightest = {0, 0, 0};
    // The text area: inside the padding and the border.
    for (int y = 4; y < shot->height() - 4; ++y) {
      for (int x = 12; x < shot->width() - 12; ++x) {
        auto c = shot->at(x, y);
        if (c.r + c.g + c.b > brightest.r + brightest.g + brightest.b) brightest = c;
      }
    }
    return near(brightest, tertiary, 8);
  });
  EXPECT_TRUE(near(brightest, tertiary, 8))
      << brightest.r << "," << brightest.g << "," << brightest.b;
}

TEST_F(KitGallery, AFieldUndoesTypingWordByWord) {
  ui::kit::AppField field("Name");
  ui::kit::AppField secret("PIN", {.secure = true});
  column.pack_start(field, Gtk::PACK_SHRINK);
  column.pack_start(secret, Gtk::PACK_SHRINK);
  ASSERT_TRUE(testsupport::showAndWait(window));
  auto group = field.get_action_group("edit");
  ASSERT_TRUE(group);
  EXPECT_FALSE(field.canUndo());
  EXPECT_FALSE(group->get_action_enabled("undo"));

  // Typed one character at a time, as the keyboard does.
  int at = 0;
  for (const char* c : {"S", "c", "h", "a", "u", " ", "f", "e", "n"}) field.insert_text(c, 1, at);
  EXPECT_EQ(field.get_text(), "Schau fen");
  EXPECT_TRUE(group->get_action_enabled("undo"));
  int end = int(field.get_text().size());
  field.delete_text(end - 1, end);
  EXPECT_EQ(field.get_text(), "Schau fe");

  field.undo();
  EXPECT_EQ(field.get_text(), "Schau fen");
  field.undo();
  EXPECT_EQ(field.get_text(), "Schau ");
  group->activate_action("undo");
  EXPECT_EQ(field.get_text(), "Schau");
  field.undo();
  EXPECT_EQ(field.get_text(), "");
  EXPECT_FALSE(field.canUndo());
  EXPECT_FALSE(group->get_action_enabled("undo"));

  // A secret field remembers nothing of what was typed.
  secret.set_text("4711");
  EXPECT_FALSE(secret.canUndo());
}

TEST_F(KitGallery, ImagesAndIconsComeFromTheProgram) {
  for (auto picture :
       {ui::kit::Picture::logo, ui::kit::Picture::logoMark, ui::kit::Picture::googleG}) {
    auto pixels = ui::kit::pictureAt(picture, 18);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->get_height(), 18);
  }
  auto theme = Gtk::IconTheme::get_default();
  for (auto icon : {ui::kit::Icon::display, ui::kit::Icon::waveform, ui::kit::Icon::gear,
                    ui::kit::Icon::close, ui::kit::Icon::circlingArrows, ui::kit::Icon::check,
                    ui::kit::Icon::statusOk, ui::kit::Icon::statusInfo, ui::kit::Icon::statusWarn,
                    ui::kit::Icon::statusFail, ui::kit::Icon::logoMark}) {
    EXPECT_TRUE(theme->has_icon(ui::kit::iconName(icon))) << ui::kit::iconName(icon);
  }
  // The status item's icon, written where a desktop panel can load it by name.
  testsupport::TempDir folder;
  auto name = ui::kit::exportIcon(ui::kit::Icon::logoMark, folder / "icons");
  ASSERT_TRUE(name);
  EXPECT_TRUE(std::filesystem::exists(folder / "icons" / (*name + ".svg")));
  ASSERT_TRUE(ui::kit::exportPicture(ui::kit::Picture::logoMark, folder / "icons", "mark"));
  EXPECT_GT(std::filesystem::file_size(folder / "icons" / "mark.svg"), 100u);
}

TEST_F(KitGallery, ListsKeepTheirRowsAndLayoutHelpersFitTheirWidth) {
  // Rows of a keyed list survive an update with their input; gone keys go; order follows.
  Gtk::Box rows(Gtk::ORIENTATION_VERTICAL, 0);
  ui::kit::KeyedList<std::string> list(rows);
  int made = 0;
  auto update = [&](const std::vector<std::string>& keys) {
    list.update(
        keys, [](const std::string& k) { return k; },
        [&](const std::string& k) {
          ++made;
          return std::make_unique<ui::kit::AppField>(k);
        },
        [](Gtk::Widget&, const std::string&) {});
  };
  update({"a", "b", "c"});
  static_cast<Gtk::Entry*>(list.row("b"))->set_text("getippt");
  Gtk::Widget* b = list.row("b");
  update({"c", "b", "d", "b"});
  EXPECT_EQ(made, 4);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list.row("a"), nullptr);
  EXPECT_EQ(list.row("b"), b);
  EXPECT_EQ(static_cast<Gtk::Entry*>(b)->get_text(), "getippt");
  auto children = rows.get_children();
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0], list.row("c"));
  EXPECT_EQ(children[1], b);
  EXPECT_EQ(children[2], list.row("d"));

  // A page's column never wider than its bin allows; a row whose full form is too wide shows
  // its compact form.
  ui::kit::MaxWidthBin bin(300);
  ui::kit::Panel wide;
  bin.add(wide);
  ui::kit::FirstFit fit;
  AppButton full("Ein sehr langer Titel für eine volle Zeile mit vielen Worten", Kind::secondary);
  AppButton compact("Kurz", Kind::secondary);
  fit.add(full);
  fit.add(compact);
  ui::kit::MaxWidthBin narrow(200, Gtk::ALIGN_START);
  narrow.add(fit);
  ui::kit::ShrinkLabel label("Einstellungen");
  int fullWidth = 0;
  int ignored = 0;
  label.get_preferred_width(ignored, fullWidth);
  ui::kit::MaxWidthBin tight(fullWidth * 9 / 10, Gtk::ALIGN_START);
  tight.add(label);
  column.pack_start(bin, Gtk::PACK_SHRINK);
  column.pack_start(narrow, Gtk::PACK_SHRINK);
  column.pack_start(tight, Gtk::PACK_SHRINK);
  ASSERT_TRUE(testsupport::showAndWait(window));
  ASSERT_TRUE(pumpUntil([&] { return bin.get_allocated_width() > 300 && fit.shown(); }));
  EXPECT_EQ(wide.get_allocated_width(), 300);
  EXPECT_EQ(fit.shown(), &compact);
  EXPECT_TRUE(compact.get_child_visible());
  EXPECT_FALSE(full.get_child_visible());
  EXPECT_TRUE(pumpUntil([&] { return label.scale() < 1; }));
  EXPECT_GE(label.scale(), 0.85);
}

// A style given by class (the style sheet) draws the same face and size as the same style
// given by attributes (the scale's table), also on a label that a component's own rule styles.
TEST_F(KitGallery, TheSheetsTypeClassesDrawTheScalesFonts) {
  Gtk::Label plain("Text");
  ui::kit::AppToggle toggle("Seitenvideos erstellen", false);
  column.pack_start(plain, Gtk::PACK_SHRINK);
  column.pack_start(toggle, Gtk::PACK_SHRINK);
  for (ui::kit::Type type : ui::kit::kAllTypes) {
    for (Gtk::Label* label : {&plain, &toggle.label()}) {
      ui::kit::setType(*label, type);
      const auto drawn = label->get_style_context()->get_font(Gtk::STATE_FLAG_NORMAL);
      const auto scale = ui::kit::font(type);
      SCOPED_TRACE(ui::kit::typeClass(type));
      EXPECT_EQ(drawn.get_family(), scale.get_family());
      EXPECT_EQ(drawn.get_weight(), scale.get_weight());
      // The style context answers in points at the pinned 96 dpi; the scale in pixels.
      EXPECT_NEAR(drawn.get_size() * 96.0 / 72, scale.get_size(), 2);
    }
  }
}

// A fact's label and its value stand on one baseline, also when the value is set in the
// smaller monospaced code font.
TEST_F(KitGallery, AFactsLabelAndValueShareTheirBaseline) {
  ui::kit::FactRow text("Name", "Eingang");
  ui::kit::FactRow code("Code", "EING4NG", true);
  column.pack_start(text, Gtk::PACK_SHRINK);
  column.pack_start(code, Gtk::PACK_SHRINK);
  ASSERT_TRUE(testsupport::showAndWait(window));
  // Where a label's first line stands on its baseline, in the row's coordinates.
  auto baseline = [](Gtk::Label& label, Gtk::Widget& row) {
    int layoutX = 0;
    int layoutY = 0;
    label.get_layout_offsets(layoutX, layoutY);
    int x = 0;
    int y = 0;
    label.translate_coordinates(row, 0, 0, x, y);
    return y + (layoutY - label.get_allocation().get_y()) +
           label.get_layout()->get_baseline() / PANGO_SCALE;
  };
  for (ui::kit::FactRow* row : {&text, &code}) {
    SCOPED_TRACE(row->label().get_text());
    EXPECT_NEAR(baseline(row->value(), *row), baseline(row->label(), *row), 1);
    EXPECT_EQ(row->get_allocated_height(), 22);
  }
}

// Each text tone's class in the style sheet gives the colour the tone's table names (which
// texts drawn by attributes use).
TEST_F(KitGallery, TheSheetsToneClassesGiveTheTonesColours) {
  Gtk::Label label("Text");
  column.pack_start(label, Gtk::PACK_SHRINK);
  for (ui::kit::TextTone tone : ui::kit::kAllTones) {
    ui::kit::setTone(label, tone);
    const auto drawn = label.get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
    const ui::kit::Colour named = ui::kit::toneColour(tone);
    SCOPED_TRACE(static_cast<int>(tone));
    EXPECT_NEAR(drawn.get_red(), named.red, 1 / 255.0);
    EXPECT_NEAR(drawn.get_green(), named.green, 1 / 255.0);
    EXPECT_NEAR(drawn.get_blue(), named.blue, 1 / 255.0);
    EXPECT_NEAR(drawn.get_alpha(), named.alpha, 1 / 255.0);
  }
}

}  // namespace
