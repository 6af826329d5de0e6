#pragma once

#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "app/AppState.h"
#include "ui/displays/ArrangementView.h"
#include "ui/displays/DetachedList.h"
#include "ui/displays/OtherScreensList.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/Headings.h"
#include "ui/kit/Layout.h"

namespace ui::displays {

// The page header's actions: identify every display, reload every player, start the kiosk.
class DisplaysActions : public Gtk::Box {
 public:
  explicit DisplaysActions(app::AppState& state);
  void refresh();
  kit::AppButton& identify() { return identify_; }
  kit::AppButton& reload() { return reload_; }
  kit::AppButton& kiosk() { return kiosk_; }

 private:
  app::AppState& state_;
  kit::AppButton identify_{"Alle Displays identifizieren", kit::AppButton::Kind::secondary};
  kit::AppButton reload_{"Alle Player neu laden", kit::AppButton::Kind::secondary};
  kit::AppButton kiosk_{"Kiosk-Modus aktivieren", kit::AppButton::Kind::lime};
};

// The page "Bildschirme": on the left the header with the counts and the actions (below the
// title when the width is short), the arrangement of the displays, the detached assignments
// and the account's other screens; on the right a 340 wide inspector pane for the selected
// display or account screen, made afresh when the selection changes. It keeps no state of its
// own and follows the state. Main thread only; the state must outlive the page.
class DisplaysView : public Gtk::Box {
 public:
  static constexpr int kPaneWidth = 340;

  explicit DisplaysView(app::AppState& state);

  // The header and the inspector pane, which follow the players too.
  void refresh();
  // The detached assignments and the account's other screens.
  void refreshLists();

  // Parts (tests).
  kit::FirstFit& header() { return header_; }
  Gtk::Box& wideHeader() { return wide_; }
  Gtk::Box& narrowHeader() { return narrow_; }
  DisplaysActions& actions() { return wideActions_; }
  kit::PageTitle& title() { return wideTitle_; }
  ArrangementView& arrangement() { return arrangement_; }
  DetachedList& detachedList() { return detached_; }
  OtherScreensList& otherScreensList() { return others_; }
  Gtk::ScrolledWindow& pane() { return pane_; }
  Gtk::Widget* inspector() { return inspector_.get(); }

 private:
  app::AppState& state_;
  Gtk::Box main_{Gtk::ORIENTATION_VERTICAL, 20};
  kit::FirstFit header_;
  Gtk::Box wide_{Gtk::ORIENTATION_HORIZONTAL, 0};
  kit::PageTitle wideTitle_;
  Gtk::Box gap_;
  DisplaysActions wideActions_;
  Gtk::Box narrow_{Gtk::ORIENTATION_VERTICAL, 12};
  kit::PageTitle narrowTitle_;
  DisplaysActions narrowActions_;
  ArrangementView arrangement_;
  DetachedList detached_;
  OtherScreensList others_;
  kit::Hairline divider_{Gtk::ORIENTATION_VERTICAL};
  Gtk::ScrolledWindow pane_;
  Gtk::Box paneContent_{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<Gtk::Widget> inspector_;
  std::string inspectorKey_;
  kit::Rebuild rebuild_;
  kit::Rebuild listsRebuild_;
};

}  // namespace ui::displays
