#pragma once

#include <glibmm/ustring.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

namespace ui::kit {

// A switch row: its label, a flexible gap, then a 38 × 20 track with a 14 × 14 knob (lime
// with a dark knob at the trailing end when on, the control colour with a border and a grey
// knob at the leading end when off). A click anywhere in the row, or Space or Return while it
// has the focus, toggles it at once, without animation. While the keyboard focus is on it, a
// lime ring (as a focused field's border) surrounds the track. Main thread only.
class AppToggle : public Gtk::EventBox {
 public:
  static constexpr int kTrackWidth = 38;
  static constexpr int kTrackHeight = 20;
  // The focus ring: this far outside the track, this wide.
  static constexpr int kRingGap = 2;
  static constexpr int kRingWidth = 2;

  explicit AppToggle(const Glib::ustring& label, bool active = false);

  bool active() const { return active_; }
  // Sets the value without announcing it.
  void setActive(bool active);
  // Announced after every change made by the user.
  sigc::signal<void(bool)>& signalToggled() { return toggled_; }
  // As a click does.
  void toggle();

  Gtk::Label& label() { return label_; }
  Gtk::Widget& track() { return track_; }

 protected:
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  bool drawTrack(const Cairo::RefPtr<Cairo::Context>& cr);
  // The track's rectangle in this row's coordinates.
  Gdk::Rectangle trackArea();

  bool active_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label label_;
  Gtk::DrawingArea track_;
  sigc::signal<void(bool)> toggled_;
};

}  // namespace ui::kit
