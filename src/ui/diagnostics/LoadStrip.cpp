/*
 * Draws a load sample as a row of tiles. LoadStrip has loadTiles turn the sample into captions,
 * values and fractions, and makeTile builds the widgets for each; a tile with a fraction gets a
 * LoadBar, which paints itself. Nothing here follows later samples: a new sample needs a new
 * strip.
 */
#include "ui/diagnostics/LoadStrip.h"

#include <algorithm>

#include <gtkmm/label.h>

#include "ui/kit/Draw.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/Layout.h"
#include "ui/kit/Text.h"
#include "ui/kit/Theme.h"

namespace ui::diagnostics {

namespace {

constexpr int kBarHeight = 3;
// The heat's value shrinks to this share of its size before it is cut.
constexpr double kHeatMinScale = 0.7;

Gtk::Widget* makeTile(const LoadTile& tile, bool last) {
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  content->set_border_width(14);
  auto* caption = Gtk::make_managed<Gtk::Label>(tile.caption);
  caption->get_style_context()->add_class("diag-tile-caption");
  kit::setType(*caption, kit::Type::caption);
  caption->set_xalign(0);
  content->pack_start(*caption, Gtk::PACK_SHRINK);
  Gtk::Label* value = nullptr;
  // The fraction decides both the kind of label and where a highlight shows. With a bar, the bar
  // changes colour and the text does not; without one, the text can shrink to fit and takes the
  // danger class itself.
  if (tile.fraction) {
    value = Gtk::make_managed<Gtk::Label>(tile.value);
  } else {
    value = Gtk::make_managed<kit::ShrinkLabel>(tile.value, kHeatMinScale);
    if (tile.highlighted) value->get_style_context()->add_class("diag-danger");
  }
  value->get_style_context()->add_class("diag-tile-value");
  kit::setType(*value, kit::Type::figure);
  value->set_xalign(0);
  content->pack_start(*value, Gtk::PACK_SHRINK);
  if (tile.fraction) {
    content->pack_start(*Gtk::make_managed<LoadBar>(*tile.fraction, tile.highlighted),
                        Gtk::PACK_SHRINK);
  }
  // Each tile but the last carries the hairline at its end, so the four stay equally wide.
  auto* tileBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  tileBox->pack_start(*content, Gtk::PACK_EXPAND_WIDGET);
  if (!last) {
    tileBox->pack_start(*Gtk::make_managed<kit::Hairline>(Gtk::ORIENTATION_VERTICAL),
                        Gtk::PACK_SHRINK);
  }
  return tileBox;
}

}  // namespace

// Clamping keeps the fill within the track for whatever caller makes the bar.
LoadBar::LoadBar(double fraction, bool highlighted)
    : fraction_(std::clamp(fraction, 0.0, 1.0)), highlighted_(highlighted) {
  // -1 sets no minimum width, so the bar takes the width its tile gives it.
  set_size_request(-1, kBarHeight);
  set_hexpand(true);
}

bool LoadBar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double width = get_allocated_width();
  kit::setSource(cr, kit::Theme::control);
  cr->rectangle(0, 0, width, kBarHeight);
  cr->fill();
  // The fill is painted over the track, so it must come second. At a width of 200, a fraction of
  // 0.25 covers 50 pixels.
  if (fraction_ > 0) {
    kit::setSource(cr, highlighted_ ? kit::Theme::warning : kit::Theme::accent);
    cr->rectangle(0, 0, width * fraction_, kBarHeight);
    cr->fill();
  }
  return true;
}

LoadStrip::LoadStrip(const core::LoadSample& load) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  get_style_context()->add_class("kit-panel");
  // Gives every tile the width of the widest, so a long value does not squeeze its neighbours.
  set_homogeneous(true);
  auto tiles = loadTiles(load);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    auto* tile = makeTile(tiles[i], i + 1 == tiles.size());
    // The pointers only refer to the tiles; as managed widgets they belong to this box and live as
    // long as they stay in it.
    tiles_.push_back(tile);
    pack_start(*tile, Gtk::PACK_EXPAND_WIDGET);
  }
}

}  // namespace ui::diagnostics
