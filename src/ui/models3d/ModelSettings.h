#pragma once

#include <functional>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "async/Published.h"
#include "core/AppConfig.h"
#include "models3d/ModelService.h"
#include "ui/kit/AppToggle.h"
#include "ui/kit/StatusTag.h"
#include "ui/models3d/ModelSettingsText.h"

namespace app {
class AppState;
}

namespace ui::models3d {

// The content of the settings page's section "3D-Modelle": the switch that lets this machine
// compute 3D models, its explanation, and the worker's status row (its phase as a tag and the
// last finished model). Keeps no state of its own: it is redrawn from the configuration and
// the worker whenever either announces a change. Main thread only.
class ModelSettings : public Gtk::Box {
 public:
  // From the application state: its configuration, its worker, and `setRenderModels` for the
  // switch. `state` outlives the card.
  explicit ModelSettings(app::AppState& state);
  // The same from the pieces; `choose` stores the switch's new value and applies it.
  ModelSettings(async::Published<core::AppConfig>& config, ::models3d::ModelService& service,
                std::function<void(bool)> choose);

  // What it shows now.
  const ModelCard& shown() const { return shown_; }
  kit::AppToggle& toggle() { return toggle_; }
  kit::StatusTag& tag() { return tag_; }
  Gtk::Label& lastResult() { return lastResult_; }
  Gtk::Box& statusRow() { return statusRow_; }

 private:
  void redraw();

  async::Published<core::AppConfig>& config_;
  ::models3d::ModelService& service_;
  std::function<void(bool)> choose_;
  ModelCard shown_;

  kit::AppToggle toggle_;
  Gtk::Box statusRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  kit::StatusTag tag_{"", kit::StatusTag::Tone::neutral};
  Gtk::Label lastResult_;
  async::Subscription configChanged_, phaseChanged_, doneChanged_, capableChanged_;
};

}  // namespace ui::models3d
