#pragma once

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "app/AppState.h"
#include "async/Spawn.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/Headings.h"

namespace ui::diagnostics {

class LoadStrip;
class LogList;

// The system check's page: a summary with the buttons to show the log file and to check again,
// the machine's load, the rows under their five section heads, and the event log (warnings and
// errors, or every entry). It shows the state's published fields as they change. Made afresh
// each time it is shown; on a first visit without results it runs the check itself, for as
// long as it is shown. Main thread only; the state must outlive the page.
class DiagnosticsView : public Gtk::ScrolledWindow {
 public:
  explicit DiagnosticsView(app::AppState& state);

  // For tests.
  kit::AppButton& runButton() { return run_; }
  kit::AppButton& revealButton() { return reveal_; }
  kit::AppButton& logToggle() { return logToggle_; }
  kit::PageTitle& title() { return title_; }
  Gtk::Box& sections() { return sections_; }
  LoadStrip* loadStrip() const { return loadStrip_; }
  LogList* logList() const { return logList_; }

 private:
  void showChecks();
  void showLog();

  app::AppState& state_;
  bool showAll_ = false;

  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 24};
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 8};
  kit::PageTitle title_;
  kit::AppButton reveal_;
  kit::AppButton run_;
  Gtk::Box loadSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box sections_{Gtk::ORIENTATION_VERTICAL, 24};
  Gtk::Box logSection_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box logHead_{Gtk::ORIENTATION_HORIZONTAL, 8};
  kit::SectionHead logTitle_;
  kit::AppButton logToggle_;
  Gtk::Box logSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  LoadStrip* loadStrip_ = nullptr;
  LogList* logList_ = nullptr;

  kit::Rebuild checksRebuild_;
  kit::Rebuild logRebuild_;
  async::ScopedTask firstVisit_;  // last: cancelled first
};

}  // namespace ui::diagnostics
