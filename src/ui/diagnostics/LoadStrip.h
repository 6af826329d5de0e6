#pragma once

#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>

#include "core/LoadSample.h"
#include "ui/diagnostics/DiagnosticsText.h"

namespace ui::diagnostics {

// A tile's bar: a 3 px track over the full width, filled from the leading edge to the tile's
// share, in the warning colour when highlighted, else the accent. Main thread only.
class LoadBar : public Gtk::DrawingArea {
 public:
  LoadBar(double fraction, bool highlighted);
  double fraction() const { return fraction_; }
  bool highlighted() const { return highlighted_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double fraction_;
  bool highlighted_;
};

// The machine's load as four tiles of equal width (processor, graphics, memory, heat) on a
// panel, with hairlines between them. Main thread only.
class LoadStrip : public Gtk::Box {
 public:
  explicit LoadStrip(const core::LoadSample& load);
  // The tiles in their order (for tests).
  const std::vector<Gtk::Widget*>& tiles() const { return tiles_; }

 private:
  std::vector<Gtk::Widget*> tiles_;
};

}  // namespace ui::diagnostics
