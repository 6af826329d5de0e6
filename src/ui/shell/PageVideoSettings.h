#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "pagevideo/service/PageVideoService.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppToggle.h"
#include "ui/kit/StatusTag.h"

namespace ui::shell {

// A kit switch whose label is a title over an explanation that wraps and is never cut.
kit::AppToggle* makeSwitch(const Glib::ustring& title, const Glib::ustring& detail);

// The page-video section of the settings: whether this computer renders page videos for the
// service, and while it does the 4K and battery switches and the service's live status with the
// last finished video. Every switch calls the state, which stores and applies it. Main thread
// only.
class PageVideoSettings : public Gtk::Box {
 public:
  PageVideoSettings(app::AppState& state, pagevideo::PageVideoService& service);

  // Parts (tests).
  kit::AppToggle& videosSwitch() { return *videos_; }
  kit::AppToggle& fourKSwitch() { return *fourK_; }
  kit::AppToggle& batterySwitch() { return *battery_; }
  Gtk::Widget& statusRow() { return statusRow_; }
  kit::StatusTag& statusTag() { return tag_; }
  Gtk::Label& lastDone() { return lastDone_; }

 private:
  void update();

  app::AppState& state_;
  pagevideo::PageVideoService& service_;
  kit::AppToggle* videos_;
  kit::AppToggle* fourK_;
  kit::AppToggle* battery_;
  Gtk::Box statusRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  kit::StatusTag tag_;
  Gtk::Label lastDone_;
  kit::Rebuild rebuild_;
};

}  // namespace ui::shell
