/*
 * Makes a label and a drawn track into one switch that is worked by mouse or keyboard. Presses and
 * keys end in `toggle`, which changes the state through `setActive` and then emits the signal. The
 * track and its knob are drawn in the track's own handler, the focus ring by the row around it,
 * and both centre the same fixed track size in the space allotted.
 */
#include "ui/kit/AppToggle.h"

#include <gdk/gdkkeysyms.h>

#include "ui/kit/Draw.h"
#include "ui/kit/Theme.h"

namespace ui::kit {

AppToggle::AppToggle(const Glib::ustring& label, bool active) : active_(active), label_(label) {
  get_style_context()->add_class("kit-toggle");
  set_visible_window(false);
  // The track draws in a window of its own; the row's input window lies above it, so a press
  // on the track or its knob reaches this row like one on the label.
  set_above_child(true);
  // An event box takes no keyboard focus by default, and without it the key handler would never be
  // reached.
  set_can_focus(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::KEY_PRESS_MASK);
  label_.get_style_context()->add_class("kit-toggle-label");
  label_.set_xalign(0);
  label_.set_line_wrap(true);
  label_.set_valign(Gtk::ALIGN_CENTER);
  track_.set_size_request(kTrackWidth, kTrackHeight);
  // Room around the track for the focus ring, inside the row.
  track_.set_margin_start(kRingGap + kRingWidth);
  track_.set_margin_end(kRingGap + kRingWidth);
  track_.set_margin_top(kRingGap + kRingWidth);
  track_.set_margin_bottom(kRingGap + kRingWidth);
  track_.set_valign(Gtk::ALIGN_CENTER);
  track_.signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) { return drawTrack(cr); });
  row_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  row_.pack_end(track_, Gtk::PACK_SHRINK);
  add(row_);
  set_hexpand(true);
}

// Changes the state silently, so code that mirrors a value into the switch does not set off its
// own handlers.
void AppToggle::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  track_.queue_draw();
}

void AppToggle::toggle() {
  // The state changes before the signal, so a handler that asks the switch sees the new value.
  setActive(!active_);
  toggled_.emit(active_);
}

bool AppToggle::on_button_press_event(GdkEventButton* event) {
  // A double click sends an extra event of another type after its second press. Ignoring that one
  // leaves two toggles for two presses.
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS || !is_sensitive()) return false;
  if (get_can_focus()) grab_focus();
  toggle();
  return true;
}

bool AppToggle::on_key_press_event(GdkEventKey* event) {
  switch (event->keyval) {
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      toggle();
      return true;
    default:
      // Other keys go on to the base class, so that Tab, for one, still moves the focus.
      return Gtk::EventBox::on_key_press_event(event);
  }
}

Gdk::Rectangle AppToggle::trackArea() {
  int x = 0;
  int y = 0;
  // The ring is drawn in the row's coordinates, so the track's origin is converted into them
  // first.
  track_.translate_coordinates(*this, 0, 0, x, y);
  const int w = track_.get_allocated_width();
  const int h = track_.get_allocated_height();
  return {x + (w - kTrackWidth) / 2, y + (h - kTrackHeight) / 2, kTrackWidth, kTrackHeight};
}

bool AppToggle::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gtk::EventBox::on_draw(cr);
  if (!has_visible_focus()) return false;
  auto ring = trackArea();
  // A stroke lies half on each side of its path. Half the ring's width on top of the gap leaves
  // exactly `kRingGap` free, and the outer edge just fits the margins set in the constructor.
  const double inset = kRingGap + kRingWidth / 2.0;
  // The track's radius of 5 grows by the same inset, which keeps the corners parallel.
  roundedRectangle(cr, ring.get_x() - inset, ring.get_y() - inset, ring.get_width() + 2 * inset,
                   ring.get_height() + 2 * inset, 5 + inset);
  setSource(cr, Theme::accent.withOpacity(0.6));
  cr->set_line_width(kRingWidth);
  cr->stroke();
  return false;
}

bool AppToggle::drawTrack(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = track_.get_allocated_width();
  const double h = track_.get_allocated_height();
  const double x = (w - kTrackWidth) / 2;
  const double y = (h - kTrackHeight) / 2;
  const double fade = is_sensitive() ? 1 : 0.4;
  if (active_) {
    roundedRectangle(cr, x, y, kTrackWidth, kTrackHeight, 5);
    setSource(cr, Theme::accent.withOpacity(fade));
    cr->fill();
  } else {
    roundedRectangle(cr, x, y, kTrackWidth, kTrackHeight, 5);
    setSource(cr, Theme::control.withOpacity(fade));
    cr->fill();
    // The border lies inside the track.
    roundedRectangle(cr, x + 0.5, y + 0.5, kTrackWidth - 1, kTrackHeight - 1, 4.5);
    // A line of width 1 on a path moved in by 0.5 covers the outermost pixel of the track and
    // nothing beyond it; the radius shrinks to 4.5 to match.
    setSource(cr, Theme::border.withOpacity(fade));
    cr->set_line_width(1);
    cr->stroke();
  }
  constexpr double kKnob = 14;
  constexpr double kInset = 3;
  // The knob keeps 3 from the side it rests on: switched on, its left edge lies 17 before the
  // track's right end.
  const double knobX = active_ ? x + kTrackWidth - kInset - kKnob : x + kInset;
  roundedRectangle(cr, knobX, y + kInset, kKnob, kKnob, 3);
  setSource(cr, (active_ ? Theme::onAccent : Theme::textSecondary).withOpacity(fade));
  cr->fill();
  return true;
}

}  // namespace ui::kit
