// The system check's page on a real application state against the fake server: the first
// visit runs the check, every status with its mark, the load tiles and the event log, probed
// by their widgets and by their pixels.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <atkmm/object.h>
#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/container.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "app/AppFixture.h"
#include "support/ResponsivenessProbe.h"
#include "ui/diagnostics/CheckRow.h"
#include "ui/diagnostics/DiagnosticsView.h"
#include "ui/diagnostics/LoadStrip.h"
#include "ui/diagnostics/LogList.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/Theme.h"

namespace {

using namespace std::chrono_literals;
using diagnostics::Check;
using testsupport::runLoopUntil;
using ui::diagnostics::CheckRow;
using ui::diagnostics::DiagnosticsView;
using ui::kit::Colour;
using ui::kit::Theme;

template <class W>
void collect(Gtk::Widget* root, std::vector<W*>& out) {
  if (auto* widget = dynamic_cast<W*>(root)) out.push_back(widget);
  if (auto* container = dynamic_cast<Gtk::Container*>(root)) {
    for (Gtk::Widget* child : container->get_children()) collect(child, out);
  }
}
template <class W>
std::vector<W*> all(Gtk::Widget& root) {
  std::vector<W*> out;
  collect(&root, out);
  return out;
}

// The colour the widget draws most strongly (its most opaque pixel), straight alpha.
Colour strongestColour(Gtk::Widget& widget, int fromX = 0, int toX = -1) {
  int w = widget.get_allocated_width();
  int h = widget.get_allocated_height();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, std::max(w, 1), std::max(h, 1));
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(widget.gobj(), cr->cobj());
  surface->flush();
  if (toX < 0) toX = w;
  Colour best{0, 0, 0, 0};
  const unsigned char* data = surface->get_data();
  for (int y = 0; y < h; ++y) {
    for (int x = fromX; x < toX; ++x) {
      auto* p = data + y * surface->get_stride() + x * 4;  // BGRA, premultiplied
      double a = p[3] / 255.0;
      if (a <= best.alpha) continue;
      best = {p[2] / 255.0 / a, p[1] / 255.0 / a, p[0] / 255.0 / a, a};
    }
  }
  return best;
}

void expectColour(const Colour& seen, const Colour& expected) {
  EXPECT_NEAR(seen.red, expected.red, 0.06);
  EXPECT_NEAR(seen.green, expected.green, 0.06);
  EXPECT_NEAR(seen.blue, expected.blue, 0.06);
}

class DiagnosticsGui : public testsupport::AppFixture {
 protected:
  static void SetUpTestSuite() {
    gtk_init(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();
    Theme::install();
  }

  void show(DiagnosticsView& view) {
    window.set_default_size(1100, 900);
    window.add(view);
    window.show_all();
    settle(50ms);
  }

  Gtk::Window window;
};

TEST_F(DiagnosticsGui, TheFirstVisitRunsTheCheckAndTheLoopStaysResponsive) {
  auto& s = started();
  int taken = snapshotsTaken;  // every run takes a hardware snapshot first
  DiagnosticsView view(s);
  show(view);
  EXPECT_TRUE(s.checks().checking.get());
  EXPECT_EQ(snapshotsTaken, taken + 1);
  // A second page opened while the check runs starts none of its own.
  {
    Gtk::Window other;
    DiagnosticsView second(s);
    other.add(second);
    other.show_all();
    settle(20ms);
  }
  EXPECT_EQ(snapshotsTaken, taken + 1);
  EXPECT_EQ(view.title().subtitleLabel()->get_text(), "Prüfung läuft …");
  EXPECT_EQ(view.runButton().get_label(), "Prüfung läuft …");
  EXPECT_FALSE(view.runButton().get_sensitive());
  EXPECT_TRUE(view.sections().get_children().empty());
  EXPECT_EQ(view.loadStrip(), nullptr);

  // A real-time tick every 30 ms measures how long the loop was ever kept from running.
  testsupport::ResponsivenessProbe probe(30ms);
  for (int i = 0; i < 20 && s.checks().checking.get(); ++i) {
    quiet();
    if (s.checks().checking.get()) clock.advance(1s);
  }
  ASSERT_FALSE(s.checks().checking.get());
  EXPECT_LT(probe.longestGap(), 2s);
  settle(50ms);

  EXPECT_EQ(view.runButton().get_label(), "Erneut prüfen");
  EXPECT_TRUE(view.runButton().get_sensitive());
  EXPECT_NE(view.loadStrip(), nullptr);
  EXPECT_EQ(all<CheckRow>(view).size(), s.checks().rows->size());

  // A page opened after a check has run shows that result and runs nothing.
  window.remove();
  DiagnosticsView again(s);
  window.add(again);
  window.show_all();
  settle(50ms);
  EXPECT_FALSE(s.checks().checking.get());
  EXPECT_EQ(logged("Systemprüfung abgeschlossen"), 1);
}

TEST_F(DiagnosticsGui, EveryStatusUnderItsHeadWithItsMarkAndFix) {
  auto& s = started();
  auto row = [](std::string id, std::string group, Check::Status status,
                std::optional<Check::Fix> fix = std::nullopt) {
    return Check{id, group, "Titel " + id, status, "Text " + id, std::move(fix)};
  };
  s.checks().rows.set({
      row("ok", "Konto und Netzwerk", Check::Status::ok),
      row("info", "Konto und Netzwerk", Check::Status::info),
      row("warn", "Player", Check::Status::warn, Check::Start{"dev-1"}),
      row("fail", "Systemleistung", Check::Status::fail,
          Check::OpenURL{"https://example.test", "Eigene Beschriftung"}),
      row("fremd", "Andere Gruppe", Check::Status::fail),
  });
  core::LoadSample load;
  load.cpuPercent = 90;
  load.memoryUsedGB = 4;
  load.memoryTotalGB = 16;
  s.displays().load.set(load);
  DiagnosticsView view(s);
  show(view);
  // The page's own task runs nothing when results exist.
  EXPECT_FALSE(s.checks().checking.get());
  EXPECT_EQ(view.title().subtitleLabel()->get_text(), "2 Fehler · 1 Hinweis");

  // Three sections, in the fixed order; the unknown group is not shown.
  auto sections = view.sections().get_children();
  ASSERT_EQ(sections.size(), 3u);
  auto rows = all<CheckRow>(view);
  ASSERT_EQ(rows.size(), 4u);
  // Two rows in the first card: one hairline between them; none in a card of one.
  EXPECT_EQ(all<ui::kit::Hairline>(*sections[0]).size(), 1u);
  EXPECT_EQ(all<ui::kit::Hairline>(*sections[1]).size(), 0u);

  const std::vector<std::pair<Colour, std::string>> marks = {{Theme::accent, "In Ordnung"},
                                                             {Theme::textTertiary, "Hinweis"},
                                                             {Theme::warning, "Warnung"},
                                                             {Theme::danger, "Fehler"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]->check().id);
    auto& mark = rows[i]->mark();
    expectColour(strongestColour(mark), marks[i].first);
    auto* accessible = mark.get_accessible().get();
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->get_name(), marks[i].second);
  }
  EXPECT_EQ(rows[0]->fixButton(), nullptr);
  ASSERT_NE(rows[3]->fixButton(), nullptr);
  EXPECT_EQ(rows[3]->fixButton()->get_label(), "Eigene Beschriftung");

  // The load strip: four tiles of one width; the processor's bar above 85 % in the warning
  // colour, the memory's in the accent.
  auto* strip = view.loadStrip();
  ASSERT_NE(strip, nullptr);
  ASSERT_EQ(strip->tiles().size(), 4u);
  int width = strip->tiles()[0]->get_allocated_width();
  EXPECT_GT(width, 100);
  for (auto* tile : strip->tiles()) EXPECT_NEAR(tile->get_allocated_width(), width, 1);
  auto bars = all<ui::diagnostics::LoadBar>(*strip);
  ASSERT_EQ(bars.size(), 3u);
  int barWidth = bars[0]->get_allocated_width();
  expectColour(strongestColour(*bars[0], 0, barWidth / 2), Theme::warning);
  expectColour(strongestColour(*bars[2], 0, barWidth / 8), Theme::accent);
  expectColour(strongestColour(*bars[2], barWidth / 2), Theme::control);

  // The fix runs through the state: the player is started and a new run begins.
  rows[2]->fixButton()->clicked();
  EXPECT_TRUE(s.checks().checking.get());
  settle(50ms);
  EXPECT_FALSE(view.runButton().get_sensitive());
}

TEST_F(DiagnosticsGui, TheEventLogShowsTheNewestSixtyWarnings) {
  auto& s = started();
  for (int i = 1; i <= 100; ++i) log.warn("Warnung " + std::to_string(i));
  ASSERT_TRUE(runLoopUntil([&] { return s.logEntries->size() >= 100; }, 5s));
  s.checks().rows.set({Check{"net", "Konto und Netzwerk", "Netzwerk", Check::Status::ok, "", {}}});
  DiagnosticsView view(s);
  show(view);
  ASSERT_NE(view.logList(), nullptr);
  EXPECT_EQ(view.logList()->rows(), 60u);
  auto labels = all<Gtk::Label>(*view.logList());
  ASSERT_GE(labels.size(), 2u);
  EXPECT_EQ(labels[1]->get_text(), "Warnung 100");
  EXPECT_EQ(view.logToggle().get_label(), "Alle Einträge anzeigen");
  view.logToggle().clicked();
  EXPECT_EQ(view.logToggle().get_label(), "Warnungen und Fehler anzeigen");
  EXPECT_EQ(view.logList()->rows(), 60u);
}

}  // namespace
