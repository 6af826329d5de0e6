/*
 * Turns one display's state into a clickable tile. The constructor lays out the labels once, then
 * calls refresh, which rereads the selection, number and assignment and writes the results into
 * those same labels. Drawing relies on the flag that refresh stored, so a changed selection
 * becomes visible after the next refresh. A click writes the new selection to the state and does
 * not touch the tile.
 */
#include "ui/displays/DisplayTile.h"

#include "ui/displays/DisplaysText.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/Draw.h"
#include "ui/kit/Text.h"

namespace ui::displays {

using kit::makePlain;
using kit::setFont;
using kit::Theme;

namespace {
void oneLine(Gtk::Label& label) {
  label.set_xalign(0);
  label.set_single_line_mode(true);
  label.set_ellipsize(Pango::ELLIPSIZE_END);
}
}  // namespace

DisplayTile::DisplayTile(app::AppState& state, const core::DisplayInfo& display)
    : state_(state), tag_("", kit::StatusTag::Tone::neutral) {
  makePlain(*this);
  column_.set_border_width(10);
  setFont(number_, kit::Type::numberLarge);
  number_.set_xalign(0);
  number_.set_valign(Gtk::ALIGN_START);
  tag_.set_valign(Gtk::ALIGN_START);
  top_.pack_start(number_, Gtk::PACK_SHRINK);
  top_.pack_end(tag_, Gtk::PACK_SHRINK);
  oneLine(screen_);
  oneLine(mode_);
  setFont(mode_, kit::Type::caption);
  kit::setTone(mode_, kit::TextTone::secondary);
  column_.pack_start(top_, Gtk::PACK_SHRINK);
  column_.pack_start(spacer_, Gtk::PACK_EXPAND_WIDGET);
  column_.pack_start(screen_, Gtk::PACK_SHRINK);
  column_.pack_start(mode_, Gtk::PACK_SHRINK);
  add(column_);
  signal_clicked().connect([this] {
    state_.displays().selectedDisplayKey.set(display_.key);
    state_.displays().selectedRemoteID.set(std::nullopt);
  });
  refresh(display);
  show_all();
}

void DisplayTile::refresh(const core::DisplayInfo& display) {
  display_ = display;
  // A selected account screen outranks the display key, so the accent goes even while the key
  // still matches.
  selected_ = !state_.displays().selectedRemoteID.get() &&
              state_.displays().selectedDisplayKey.get() == display.key;
  const int number = state_.displays().displayNumber(display.key);
  number_.set_text(std::to_string(number));
  kit::setTone(number_, selected_ ? kit::TextTone::accent : kit::TextTone::primary);
  Tag tag = statusTag(state_, display);
  tag_.set_text(tag.text);
  tag_.setTone(tag.tone);
  // One label serves both cases, so each branch sets every property the other changes. Otherwise a
  // tile losing its screen would keep the single line for the longer message.
  if (auto a = state_.displays().assignment(display.key)) {
    screen_.set_text(shown(a->name));
    setFont(screen_, kit::Type::headline);
    kit::setTone(screen_, kit::TextTone::primary);
    screen_.set_lines(1);
    screen_.set_line_wrap(false);
    screen_.set_single_line_mode(true);
  } else {
    screen_.set_text("Kein QUORVEL-Bildschirm zugewiesen");
    setFont(screen_, kit::Type::footnoteMedium);
    kit::setTone(screen_, kit::TextTone::tertiary);
    screen_.set_single_line_mode(false);
    screen_.set_line_wrap(true);
    screen_.set_lines(2);
  }
  mode_.set_text(shown(display.name) + " · " + std::to_string(display.pixelWidth) + " × " +
                 std::to_string(display.pixelHeight));
  accessible_ =
      "Display " + std::to_string(number) + ": " + shown(display.name) + ", Status: " + tag.text;
  if (auto accessible = get_accessible()) accessible->set_name(accessible_);
  queue_draw();
}

bool DisplayTile::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  cr->save();
  cr->rectangle(0, 0, w, h);
  cr->clip();
  kit::roundedRectangle(cr, 0, 0, w, h, 4);
  kit::setSource(cr, Theme::panel);
  cr->fill();
  // A stroke lies half on each side of its path, so the path is inset by half the line. Selected
  // and 200 wide, it starts at 1 and is 198 wide. The max prevents a negative size on a tiny tile.
  const double line = selected_ ? 2 : 1;
  kit::roundedRectangle(cr, line / 2, line / 2, std::max(0.0, w - line), std::max(0.0, h - line),
                        4);
  kit::setSource(cr, selected_ ? Theme::accent : Theme::border);
  cr->set_line_width(line);
  cr->stroke();
  // The base class draws the labels last, above panel and border.
  Gtk::Button::on_draw(cr);
  cr->restore();
  return true;
}

}  // namespace ui::displays
