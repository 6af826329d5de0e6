#pragma once

#include <map>
#include <memory>
#include <string>

#include <gtkmm/container.h>

#include "app/AppState.h"
#include "ui/displays/ArrangementLayout.h"
#include "ui/displays/DisplayTile.h"
#include "ui/kit/Alive.h"

namespace ui::displays {

// The displays in their desktop arrangement: an inset canvas (at least 260 high, rounded, with
// a hairline border) holding one `DisplayTile` per attached display, placed and sized by
// `arrangementLayout`. Tiles are kept by display key across changes. Follows the state by
// itself. Main thread only; the state must outlive the view.
class ArrangementView : public Gtk::Container {
 public:
  static constexpr int kMinHeight = 260;

  explicit ArrangementView(app::AppState& state);
  ~ArrangementView() override;

  // Brings the tiles in line with the state (also done on every change it follows).
  void refresh();
  // The tile of a display key, or none.
  DisplayTile* tile(const std::string& key) const;
  std::size_t tileCount() const { return tiles_.size(); }

 protected:
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* child) override;
  void on_remove(Gtk::Widget* child) override;
  GType child_type_vfunc() const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  app::AppState& state_;
  std::map<std::string, std::unique_ptr<DisplayTile>> tiles_;
  std::vector<DisplayTile*> order_;
  kit::Rebuild rebuild_;
};

}  // namespace ui::displays
