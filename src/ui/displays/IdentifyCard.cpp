/*
 * Shows a large number, name and mode in the middle of a display, in a window that lets clicks
 * through. makeIdentifyCard creates the window, places it and hands it to a Card, whose lifetime
 * is then that of the window on screen. The window keeps its own copy of the display's data and
 * passes it to drawIdentifyCard on every draw, which works on any Cairo context of a given size.
 */
#include "ui/displays/IdentifyCard.h"

#include <gdk/gdk.h>
#include <gtkmm/window.h>
#include <pangomm/layout.h>

#include "ui/kit/Draw.h"
#include "ui/kit/Theme.h"
#include "ui/kit/TypeScale.h"

namespace ui::displays {

using ui::kit::Theme;

namespace {

Glib::RefPtr<Pango::Layout> line(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text,
                                 kit::Type type) {
  auto layout = Pango::Layout::create(cr);
  layout->set_text(text);
  layout->set_font_description(kit::font(type));
  return layout;
}

class CardWindow final : public Gtk::Window {
 public:
  CardWindow(int number, core::DisplayInfo info)
      : Gtk::Window(Gtk::WINDOW_POPUP), number_(number), info_(std::move(info)) {
    set_decorated(false);
    // The card paints its whole area itself, so GTK is told to leave out the theme's background.
    set_app_paintable(true);
    set_keep_above(true);
    set_accept_focus(false);
    set_focus_on_map(false);
    set_skip_taskbar_hint(true);
    set_skip_pager_hint(true);
    set_default_size(kIdentifyCardWidth, kIdentifyCardHeight);
    set_size_request(kIdentifyCardWidth, kIdentifyCardHeight);
    // An empty input shape: every click goes to the window below the card.
    input_shape_combine_region(Cairo::Region::create());
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    drawIdentifyCard(cr, get_allocated_width(), get_allocated_height(), number_, info_);
    return true;
  }

 private:
  int number_;
  core::DisplayInfo info_;
};

class Card final : public core::IdentifyOverlay::Card {
 public:
  explicit Card(std::unique_ptr<CardWindow> window) : window_(std::move(window)) {}
  ~Card() override {
    // Taken off the screen first; the window itself is destroyed afterwards with the unique_ptr.
    window_->hide();
    window_->close();
  }

 private:
  std::unique_ptr<CardWindow> window_;
};

}  // namespace

void drawIdentifyCard(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height, int number,
                      const core::DisplayInfo& info) {
  kit::setSource(cr, Theme::background);
  // SOURCE replaces whatever the surface held, alpha included. OVER must return before the text,
  // so that the soft edges of the glyphs blend with the background.
  cr->set_operator(Cairo::OPERATOR_SOURCE);
  cr->paint();
  cr->set_operator(Cairo::OPERATOR_OVER);

  auto numberLine = line(cr, std::to_string(number), kit::Type::poster);
  auto nameLine = line(cr, info.name, kit::Type::title1);
  auto modeLine = line(cr, core::identifyModeText(info), kit::Type::bodyLarge);
  constexpr double kNumberFrame = 190;
  constexpr double kSpacing = 2;
  int nameW, nameH, modeW, modeH, numW, numH;
  nameLine->get_pixel_size(nameW, nameH);
  modeLine->get_pixel_size(modeW, modeH);
  numberLine->get_pixel_size(numW, numH);

  // A vertical stack centred in the card: number frame, name, mode line.
  double top = (height - (kNumberFrame + kSpacing + nameH + kSpacing + modeH)) / 2;
  kit::setSource(cr, Theme::accent);
  cr->move_to((width - numW) / 2.0, top + (kNumberFrame - numH) / 2);
  numberLine->show_in_cairo_context(cr);
  top += kNumberFrame + kSpacing;
  kit::setSource(cr, Theme::text);
  cr->move_to((width - nameW) / 2.0, top);
  nameLine->show_in_cairo_context(cr);
  top += nameH + kSpacing;
  kit::setSource(cr, Theme::textSecondary);
  cr->move_to((width - modeW) / 2.0, top);
  modeLine->show_in_cairo_context(cr);

  kit::setSource(cr, Theme::accent);
  cr->set_line_width(3);
  // Insetting by half of the line width keeps the full 3 units of the border inside the card.
  cr->rectangle(1.5, 1.5, width - 3, height - 3);
  cr->stroke();
}

std::unique_ptr<core::IdentifyOverlay::Card> makeIdentifyCard(
    const core::IdentifyOverlay::Entry& entry) {
  // An entry without a screen has no frame to centre on, so the caller gets null instead of a
  // card.
  if (!entry.screen) return nullptr;
  const auto frame = entry.screen.frame();
  auto window = std::make_unique<CardWindow>(entry.number, entry.info);
  // Adding the frame's origin puts the card on its own display: with x 1920, width 2560 and a card
  // 400 wide, the left edge is 3000. Moving before showing avoids a jump.
  window->move(frame.x + frame.width / 2 - kIdentifyCardWidth / 2,
               frame.y + frame.height / 2 - kIdentifyCardHeight / 2);
  window->show();
  return std::make_unique<Card>(std::move(window));
}

}  // namespace ui::displays
