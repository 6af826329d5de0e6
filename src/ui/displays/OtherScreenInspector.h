#pragma once

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "ui/displays/SequenceView.h"
#include "ui/kit/FactRow.h"
#include "ui/kit/StatusTag.h"

namespace ui::displays {

// The inspector of an account screen that no display here plays: its name, online tag and
// code, its device kind, orientation and where its page videos come from, the progress of its
// page-video preparation, and its page sequence. `refresh` shows the screen as the state has
// it now. Main thread only; the state must outlive the view.
class OtherScreenInspector : public Gtk::Box {
 public:
  OtherScreenInspector(app::AppState& state, const server::RemoteDevice& device);
  void refresh(const server::RemoteDevice& device);
  const std::string& deviceID() const { return id_; }
  Gtk::Label& title() { return *title_; }

 private:
  app::AppState& state_;
  std::string id_;
  Gtk::Box header_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label* title_;
  Gtk::Box tagRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  kit::StatusTag tag_;
  Gtk::Label* code_;
  Gtk::Box facts_{Gtk::ORIENTATION_VERTICAL, 0};
  kit::FactRow kind_{"Gerät", ""};
  kit::FactRow orientation_{"Ausrichtung", ""};
  kit::FactRow videos_{"Seitenvideos", ""};
  Gtk::Box card_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Box cardIcon_;
  Gtk::Label* cardTitle_;
  Gtk::Label* cardText_;
  SequenceView sequence_;
};

}  // namespace ui::displays
