/*
 * Keeps one tile widget per display key and lays the tiles out on a drawn canvas. A change in the
 * followed state leads to `refresh`, which reuses, makes or drops tiles and asks for a new size
 * round; `on_size_allocate` then turns the computed layout into whole-pixel places, and `on_draw`
 * paints the canvas before the tiles. `tiles_` owns the widgets, while `order_` lists those now
 * parented here, in display order, so a tile can be owned without being shown.
 */
#include "ui/displays/ArrangementView.h"

#include <algorithm>
#include <cmath>

#include "ui/kit/Draw.h"

namespace ui::displays {

using kit::Theme;

ArrangementView::ArrangementView(app::AppState& state)
    : state_(state), rebuild_([this] { refresh(); }) {
  set_has_window(false);
  set_redraw_on_allocate(true);
  rebuild_.follow(state.displays().list);
  rebuild_.follow(state.displays().selectedDisplayKey);
  rebuild_.follow(state.displays().selectedRemoteID);
  rebuild_.follow(state.config);
  rebuild_.follow(state.displays().playerStatuses);
  rebuild_.follow(state.session().remoteDevices);
  rebuild_.follow(state.session().remoteLoaded);
  rebuild_.onlyWhileShown(*this);
  refresh();
}

ArrangementView::~ArrangementView() {
  // Tiles are unparented while this container still exists, before their owners destroy them. One
  // already taken out by `on_remove` has no parent, hence the check.
  for (auto& [key, tile] : tiles_) {
    if (tile->get_parent()) tile->unparent();
  }
  order_.clear();
}

void ArrangementView::refresh() {
  std::map<std::string, std::unique_ptr<DisplayTile>> next;
  std::vector<DisplayTile*> order;
  for (const auto& display : state_.displays().list.get()) {
    // When a key is listed twice, the first display gets the tile and later ones are skipped.
    if (next.count(display.key)) continue;
    std::unique_ptr<DisplayTile> tile;
    if (auto it = tiles_.find(display.key); it != tiles_.end()) {
      tile = std::move(it->second);
      tiles_.erase(it);
      // A tile that `on_remove` took out is still in `tiles_` but has no parent, so it is attached
      // again here.
      if (!tile->get_parent()) tile->set_parent(*this);
      tile->refresh(display);
    } else {
      tile = std::make_unique<DisplayTile>(state_, display);
      tile->set_parent(*this);
    }
    order.push_back(tile.get());
    next.emplace(display.key, std::move(tile));
  }
  // Reused tiles were erased from `tiles_` above, so what is left belongs to displays no longer
  // listed. They must lose their parent before the assignment below destroys them.
  for (auto& [key, tile] : tiles_) {
    if (tile->get_parent()) tile->unparent();
  }
  tiles_ = std::move(next);
  order_ = std::move(order);
  queue_resize();
  queue_draw();
}

DisplayTile* ArrangementView::tile(const std::string& key) const {
  auto it = tiles_.find(key);
  return it == tiles_.end() ? nullptr : it->second.get();
}

// The tiles are the view's own: nothing is added from outside. A tile taken out (a window
// that destroys its content) stays owned here and comes back with the next refresh.
void ArrangementView::on_add(Gtk::Widget*) {}
void ArrangementView::on_remove(Gtk::Widget* child) {
  auto it = std::find(order_.begin(), order_.end(), child);
  if (it == order_.end()) return;
  order_.erase(it);
  child->unparent();
  queue_resize();
}

void ArrangementView::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // Walks a copy, because the callback may remove the child it is given, and `on_remove` then
  // erases from `order_` in the middle of the loop.
  for (DisplayTile* tile : std::vector<DisplayTile*>(order_))
    callback(tile->Gtk::Widget::gobj(), data);
}

GType ArrangementView::child_type_vfunc() const { return G_TYPE_NONE; }

Gtk::SizeRequestMode ArrangementView::get_request_mode_vfunc() const {
  return Gtk::SIZE_REQUEST_CONSTANT_SIZE;
}

void ArrangementView::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = 0;
  natural = 400;
}

void ArrangementView::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = kMinHeight;
}

void ArrangementView::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}

void ArrangementView::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void ArrangementView::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const auto& displays = state_.displays().list.get();
  auto layout = arrangementLayout(displays, allocation.get_width(), allocation.get_height());
  for (std::size_t i = 0; i < displays.size() && i < layout.tiles.size(); ++i) {
    DisplayTile* tile = this->tile(displays[i].key);
    if (!tile) continue;
    const auto& r = layout.tiles[i];
    int minimum = 0, natural = 0;
    tile->get_preferred_width(minimum, natural);  // GTK asks for a measure before allocating
    tile->get_preferred_height(minimum, natural);
    const int x = int(std::lround(r.x));
    const int y = int(std::lround(r.y));
    // Both edges are rounded and the size is their difference, so equal edges of two tiles land on
    // the same pixel. With x 3.4 and width 96.4 the edges are 3 and 100, giving 97, where rounding
    // the width alone gives 96. The allocation's origin is added because a widget without its own
    // window places children in its parent window's coordinates.
    Gtk::Allocation place(allocation.get_x() + x, allocation.get_y() + y,
                          std::max(0, int(std::lround(r.x + r.width)) - x),
                          std::max(0, int(std::lround(r.y + r.height)) - y));
    tile->size_allocate(place);
  }
}

bool ArrangementView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  kit::roundedRectangle(cr, 0, 0, w, h, 8);
  kit::setSource(cr, Theme::inset);
  cr->fill();
  // The half-point inset puts the 1-point line fully inside the canvas: at width 400 it runs from
  // 0.5 to 399.5.
  kit::roundedRectangle(cr, 0.5, 0.5, std::max(0.0, w - 1), std::max(0.0, h - 1), 8);
  kit::setSource(cr, Theme::hairline);
  cr->set_line_width(1);
  cr->stroke();
  for (DisplayTile* tile : order_) propagate_draw(*tile, cr);
  return true;
}

}  // namespace ui::displays
