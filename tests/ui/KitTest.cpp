// The kit's tables without a display: the palette, the text sizes, the faces, the tag and
// notice rules, upper case, the root view's content and the main view's session notice.

#include <algorithm>
#include <cmath>
#include <memory>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include "async/Clock.h"
#include "async/Event.h"
#include "async/Spawn.h"
#include "ui/kit/Alive.h"
#include "ui/kit/Headings.h"
#include "ui/kit/Layout.h"
#include "ui/kit/NoticeBar.h"
#include "ui/kit/RowOrder.h"
#include "ui/kit/StatusTag.h"
#include "ui/kit/Theme.h"
#include "ui/shell/Pages.h"

namespace {

using ui::kit::Colour;
using ui::kit::Theme;
using Tone = ui::kit::StatusTag::Tone;
using Auth = app::AppState::Auth;
using Route = app::AppState::Route;

// Writes a colour as the text the palette rows hold: red, green and blue as whole numbers up to
// 255, the alpha with three decimals, so an alpha of 0.14 reads 0.140.
std::string css(const Colour& c) { return ui::kit::cssColour(c); }

// The rows fix the order of the palette as well as its values, since entry i is compared with row
// i: a colour put in the middle of the table shifts all the rows after it.
TEST(Kit, PaletteHasTheEighteenColours) {
  struct Row {
    const char* name;
    const char* css;
  } rows[] = {
      {"kit_background", "rgba(23,24,26,1.000)"},
      {"kit_panel", "rgba(35,37,40,1.000)"},
      {"kit_control", "rgba(42,44,48,1.000)"},
      {"kit_inset", "rgba(15,16,18,1.000)"},
      {"kit_sidebar", "rgba(18,19,21,1.000)"},
      {"kit_accent", "rgba(200,250,54,1.000)"},
      {"kit_accent_soft", "rgba(200,250,54,0.140)"},
      {"kit_on_accent", "rgba(14,16,18,1.000)"},
      {"kit_primary_fill", "rgba(230,232,236,1.000)"},
      {"kit_on_primary", "rgba(22,24,27,1.000)"},
      {"kit_text", "rgba(255,255,255,0.950)"},
      {"kit_text_secondary", "rgba(255,255,255,0.620)"},
      {"kit_text_tertiary", "rgba(255,255,255,0.500)"},
      {"kit_border", "rgba(255,255,255,0.100)"},
      {"kit_hairline", "rgba(255,255,255,0.060)"},
      {"kit_danger", "rgba(255,83,74,1.000)"},
      {"kit_warning", "rgba(245,174,66,1.000)"},
      {"kit_neutral", "rgba(75,77,80,1.000)"},
  };
  const auto& palette = Theme::palette();
  // A wrong size ends the test here, because the loop below uses one index for both arrays.
  ASSERT_EQ(palette.size(), std::size(rows));
  for (std::size_t i = 0; i < palette.size(); ++i) {
    EXPECT_STREQ(palette[i].name, rows[i].name);
    EXPECT_EQ(css(palette[i].colour), rows[i].css) << rows[i].name;
  }
  // Every colour is defined for the style sheet, whose rules follow.
  auto sheet = Theme::styleSheet();
  for (const auto& row : rows) {
    // The space after the name and the closing semicolon belong to the search: kit_text is not
    // found by way of kit_text_secondary, and a value with anything after it does not match.
    EXPECT_NE(sheet.find(std::string("@define-color ") + row.name + " " + row.css + ";"),
              std::string::npos)
        << row.name;
  }
  EXPECT_NE(sheet.find("button.kit-lime"), std::string::npos);
}

TEST(Kit, SoftAccentOnTheSidebarIsFourteenPercentLime) {
  // Blends one channel, given from 0 to 1, over the channel below it. For green that is 250 * 0.14
  // + 19 * 0.86 = 51.34, for red 200 * 0.14 + 18 * 0.86 = 43.48, both after the scaling by 255.
  auto over = [](double top, double alpha, double below) {
    return top * alpha + below * (1 - alpha);
  };
  const Colour soft = Theme::accentSoft;
  EXPECT_NEAR(over(soft.green, soft.alpha, Theme::sidebar.green) * 255, 51.3, 0.1);
  EXPECT_NEAR(over(soft.red, soft.alpha, Theme::sidebar.red) * 255, 43.5, 0.1);
}

TEST(Kit, TextIsDrawnAtItsNominalSizeTimesOnePointZeroEight) {
  struct Row {
    double nominal;
    double drawn;
  } rows[] = {{10.5, 11.34}, {11, 11.88}, {12, 12.96}, {13, 14.04}, {14, 15.12},
              {15, 16.2},    {17, 18.36}, {18, 19.44}, {20, 21.6},  {22, 23.76},
              {24, 25.92},   {26, 28.08}, {34, 36.72}, {40, 43.2},  {180, 194.4}};
  for (const auto& row : rows) {
    // For 12 the drawn size is 12 * 1.08 = 12.96; the tolerance leaves room only for the rounding
    // of doubles.
    EXPECT_NEAR(Theme::drawnSize(row.nominal), row.drawn, 1e-9) << row.nominal;
    auto font = Theme::font(ui::kit::FontWeight::medium, row.nominal);
    // An absolute size counts in device units, so the screen's resolution does not scale it a
    // second time as it would a size in points.
    EXPECT_TRUE(font.get_size_is_absolute());
    // Pango keeps sizes as whole numbers of 1/1024 unit: 12.96 becomes 13271.04 and loses its
    // fraction, hence a tolerance of one such unit.
    EXPECT_NEAR(font.get_size() / double(PANGO_SCALE), row.drawn, 1.0 / PANGO_SCALE) << row.nominal;
  }
}

// Nine weights share five faces, and a face's name need not be the weight's name: bold draws with
// SemiBold and semibold with Medium. The number for the style sheet must belong to the chosen
// face, or text styled by the sheet and text drawn from the face would differ.
TEST(Kit, WeightsPickTheirFaces) {
  using W = ui::kit::FontWeight;
  struct Row {
    W weight;
    const char* face;
    int css;
  } rows[] = {{W::black, "BarlowSemiCondensed-Bold", 700},
              {W::heavy, "BarlowSemiCondensed-Bold", 700},
              {W::bold, "BarlowSemiCondensed-SemiBold", 600},
              {W::semibold, "BarlowSemiCondensed-Medium", 500},
              {W::medium, "BarlowSemiCondensed-Medium", 500},
              {W::light, "BarlowSemiCondensed-Light", 300},
              {W::thin, "BarlowSemiCondensed-Light", 300},
              {W::ultraLight, "BarlowSemiCondensed-Light", 300},
              {W::regular, "BarlowSemiCondensed-Regular", 400}};
  for (const auto& row : rows) {
    EXPECT_EQ(Theme::fontName(row.weight), row.face);
    EXPECT_EQ(Theme::cssWeight(row.weight), row.css) << row.face;
  }
}

// The style sheet asks for the family at weight 500 where the faces say medium: fontconfig
// must give the Medium face for it, not a synthesised one.
TEST(Kit, TheFamilyAtWeight500IsTheMediumFace) {
  // The project's font folder has to be known to fontconfig before the match below, which
  // otherwise could choose only among the fonts installed on the machine.
  Theme::registerFonts(VISTARO_SOURCE_DIR "/resources/fonts");
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Barlow Semi Condensed"));
  // Fontconfig counts weights on a scale of its own, so the 500 of the style sheet has to be
  // converted first.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(500));
  // FcFontMatch expects a pattern that has been through both substitutions; without them its
  // answer is not reliable.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  ASSERT_NE(match, nullptr);
  FcChar8* postscript = nullptr;
  // The string stays the property of the match, so it must be read before the match is destroyed
  // and must not be freed itself.
  ASSERT_EQ(FcPatternGetString(match, FC_POSTSCRIPT_NAME, 0, &postscript), FcResultMatch);
  EXPECT_STREQ(reinterpret_cast<const char*>(postscript), "BarlowSemiCondensed-Medium");
  FcPatternDestroy(match);
  FcPatternDestroy(pattern);
}

TEST(Kit, TagsAndNoticesTakeTheirColoursFromTheTone) {
  struct Row {
    Tone tone;
    Colour fill;
    Colour text;
    Colour stripe;
  } rows[] = {
      {Tone::online, Theme::accent, Theme::onAccent, Theme::warning},
      {Tone::offline, Theme::neutral, ui::kit::white(1), Theme::warning},
      {Tone::warn, Theme::warning, Theme::onAccent, Theme::warning},
      {Tone::fail, Theme::danger, ui::kit::white(1), Theme::danger},
      {Tone::neutral, Theme::neutral, ui::kit::white(1), Theme::warning},
  };
  // Dark text goes with the accent and warning fills, white text with the neutral and danger
  // fills. The stripe knows only two colours: danger for a failure and warning for the other
  // tones, even for online.
  for (const auto& row : rows) {
    EXPECT_EQ(ui::kit::StatusTag::fill(row.tone), row.fill);
    EXPECT_EQ(ui::kit::StatusTag::textColour(row.tone), row.text);
    EXPECT_EQ(ui::kit::NoticeBar::elements(row.tone, false, false, false).stripe, row.stripe);
  }
}

TEST(Kit, NoticeButtonsNeedTheirActions) {
  struct Row {
    bool title, action, close;
    bool showsAction, showsClose;
  } rows[] = {
      {true, true, true, true, true},      {true, false, true, false, true},
      {false, true, false, false, false},  {true, true, false, true, false},
      {false, false, false, false, false},
  };
  // The action button needs both its title and its action, as the rows with only one of them show.
  // The close button depends on its own flag alone.
  for (const auto& row : rows) {
    auto shown = ui::kit::NoticeBar::elements(Tone::warn, row.title, row.action, row.close);
    EXPECT_EQ(shown.actionButton, row.showsAction);
    EXPECT_EQ(shown.closeButton, row.showsClose);
  }
}

// The capital form can be longer than the text: each ß becomes SS, which a conversion letter by
// letter could not give.
TEST(Kit, SectionHeadsAreUpperCaseAsTheLanguageWritesIt) {
  EXPECT_EQ(ui::kit::SectionHead::shown("Straße und Größe"), "STRASSE UND GRÖSSE");
  EXPECT_EQ(ui::kit::SectionHead::shown("Bildschirme"), "BILDSCHIRME");
}

TEST(Kit, ShrinkingStopsAtItsSmallestScale) {
  using ui::kit::ShrinkLabel;
  // The arguments are the text's natural width, the room for it and the smallest scale. Text that
  // fits is never enlarged: 80 in 100 stays at 1. For 100 in 50 the ratio 0.5 is raised to 0.85.
  EXPECT_EQ(ShrinkLabel::scaleFor(80, 100, 0.85), 1);
  EXPECT_EQ(ShrinkLabel::scaleFor(100, 100, 0.85), 1);
  EXPECT_DOUBLE_EQ(ShrinkLabel::scaleFor(100, 90, 0.85), 0.9);
  EXPECT_DOUBLE_EQ(ShrinkLabel::scaleFor(100, 50, 0.85), 0.85);
}

// Rows are moved as a box moves a child: taken out, then put at the position counted without it
// (the end for -1). Only rows out of place move, once each; an unchanged order moves nothing.
TEST(Kit, RowsMoveOnlyWhenOutOfPlace) {
  // The expected count is the number of rows less the longest series already in the wanted
  // relative order. From 7, 1, 9, 3, 5 to ascending order, 1, 3 and 5 stay, so only 7 and 9 move.
  struct Case {
    std::vector<int> current, wanted;
    std::size_t moves;
  };
  const std::vector<Case> cases = {
      {{}, {}, 0},
      {{1, 2, 3, 4}, {1, 2, 3, 4}, 0},
      {{1, 2, 3, 4}, {4, 1, 2, 3}, 1},  // the last to the front
      {{1, 2, 3, 4}, {2, 3, 4, 1}, 1},  // the first to the end
      {{1, 2, 3, 4}, {1, 3, 2, 4}, 1},
      {{1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, 4},
      {{1, 2, 3, 4, 5, 6}, {2, 1, 4, 3, 6, 5}, 3},
      {{7, 1, 9, 3, 5}, {1, 3, 5, 7, 9}, 2},
  };
  for (const auto& c : cases) {
    auto moves = ui::kit::rowMoves(c.current, c.wanted);
    EXPECT_EQ(moves.size(), c.moves);
    std::vector<int> box = c.current;
    for (const auto& m : moves) {
      // The moves are applied one after another, each position referring to the box as the earlier
      // moves left it. The row must be found, since erasing at the end of a vector is undefined.
      box.erase(std::find(box.begin(), box.end(), m.row));
      box.insert(m.position < 0 ? box.end() : box.begin() + m.position, m.row);
    }
    EXPECT_EQ(box, c.wanted);
  }
  // A long list with one row moved to the front: one move.
  std::vector<int> current(3000);
  for (int i = 0; i < 3000; ++i) current[std::size_t(i)] = i;
  auto wanted = current;
  // Takes row 1700 to the front and shifts rows 0 to 1699 back by one. So 1701 rows change their
  // index, yet one move is enough.
  std::rotate(wanted.begin(), wanted.begin() + 1700, wanted.begin() + 1701);
  EXPECT_EQ(ui::kit::rowMoves(current, wanted).size(), 1u);
}

TEST(Shell, RootContentAndSessionNoticeFollowTheSession) {
  using ui::shell::RootContent;
  struct Row {
    Auth auth;
    bool setupDone;
    RootContent content;
    const char* notice;  // of the main view; none when null
  } rows[] = {
      {Auth::unknown, true, RootContent::empty, nullptr},
      {Auth::unknown, false, RootContent::empty, nullptr},
      {Auth::signedOut, true, RootContent::main, "Nicht angemeldet. Aktive Player laufen weiter."},
      {Auth::signedOut, false, RootContent::wizard,
       "Nicht angemeldet. Aktive Player laufen weiter."},
      {Auth::signedIn, true, RootContent::main, nullptr},
      {Auth::signedIn, false, RootContent::wizard, nullptr},
      {Auth::expired, true, RootContent::main,
       "Ihre Sitzung ist abgelaufen. Die Player laufen weiter."},
  };
  // An unknown session shows the empty content whatever the setup says; for signed out and signed
  // in the finished setup decides between main view and wizard. The notice depends on the session
  // alone, so it is also given where the wizard is shown.
  for (const auto& row : rows) {
    EXPECT_EQ(ui::shell::rootContent(row.auth, row.setupDone), row.content);
    auto notice = ui::shell::sessionNotice(row.auth);
    if (row.notice) {
      ASSERT_TRUE(notice.has_value());
      EXPECT_EQ(*notice, row.notice);
    } else {
      EXPECT_FALSE(notice.has_value());
    }
  }
}

// A view's work runs on after the view is gone; its result reaches the view only while the
// view exists (a result handed to a destroyed view would write into freed memory).
TEST(Kit, WorkResultsReachAViewOnlyWhileItExists) {
  struct View {
    int answers = 0;
    // The token is a member and so ends with the view; the weak handle taken from it does not keep
    // the view alive.
    ui::kit::AliveToken<View> alive{this};
  };
  int handedOn = 0;
  // The coroutine holds the event by reference across its wait, so the event must outlive the
  // task. The lambda captures nothing, which leaves the suspended coroutine with no tie to the
  // lambda object.
  auto work = [](async::Event& done) -> async::Task<int> {
    co_await done.wait();
    co_return 7;
  };
  for (bool keep : {true, false}) {
    async::Event done;
    auto view = std::make_unique<View>();
    auto task = async::spawn(
        ui::kit::deliver(view->alive.weak(), work(done), [&handedOn](View& v, int result) {
          ++handedOn;
          v.answers += result;
        }));
    // Lets the spawned work get as far as its wait, so that in the second round the view goes
    // while the work is under way.
    async::drainMainLoop();
    if (!keep) view.reset();
    done.set();
    async::drainMainLoop();
    // The work ends in both rounds: losing the view drops the result but does not leave the task
    // hanging.
    EXPECT_TRUE(task.done());
    if (keep) {
      EXPECT_EQ(view->answers, 7);
    }
  }
  // Counted outside the view, because in the second round there is no view left to ask: one
  // delivery from the first round, none from the second.
  EXPECT_EQ(handedOn, 1);
}

}  // namespace
