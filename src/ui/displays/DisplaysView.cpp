/*
 * Builds the page once and then keeps it in step with the state through two separate rebuilds. One
 * covers the header and the inspector pane and also runs when players change; the other covers the
 * two lists below the arrangement and is spared those frequent updates. The selection lives in the
 * state, so a click elsewhere reaches the pane through the followed fields. The pane keeps its
 * inspector as long as a key made from the kind and ID of the selection stays the same, and builds
 * another when the key differs.
 */
#include "ui/displays/DisplaysView.h"

#include <algorithm>

#include "ui/displays/DisplayInspector.h"
#include "ui/displays/DisplaysStyle.h"
#include "ui/displays/DisplaysText.h"
#include "ui/displays/OtherScreenInspector.h"
#include "ui/kit/Text.h"

namespace ui::displays {

using kit::Lines;
using kit::text;
using kit::TextTone;

// ---- DisplaysActions ----

DisplaysActions::DisplaysActions(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), state_(state) {
  set_valign(Gtk::ALIGN_START);
  for (auto* button : {&identify_, &reload_, &kiosk_}) {
    button->set_valign(Gtk::ALIGN_CENTER);
    pack_start(*button, Gtk::PACK_SHRINK);
  }
  identify_.signal_clicked().connect([this] { state_.displays().identify(std::nullopt); });
  reload_.signal_clicked().connect([this] { state_.players().reloadAll("manuell"); });
  kiosk_.signal_clicked().connect([this] { state_.own(state_.kiosk().start()); });
  refresh();
}

void DisplaysActions::refresh() {
  // Reloading needs at least one player window, and the kiosk needs at least one assignment. Both
  // conditions change while the page is open, so the view calls this again on each of its own
  // refreshes.
  reload_.set_sensitive(!state_.displays().playerStatuses->windows.empty());
  kiosk_.set_sensitive(!state_.config->assignments.empty());
  kiosk_.set_tooltip_text(kioskTooltip(state_.kiosk().pinStored.get()));
}

// ---- DisplaysView ----

DisplaysView::DisplaysView(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      state_(state),
      wideTitle_("Bildschirme", std::string()),
      wideActions_(state),
      narrowTitle_("Bildschirme", std::string()),
      narrowActions_(state),
      arrangement_(state),
      detached_(state),
      others_(state),
      rebuild_([this] { refresh(); }),
      listsRebuild_([this] { refreshLists(); }) {
  installDisplaysStyle();
  main_.set_border_width(24);
  wideTitle_.set_valign(Gtk::ALIGN_START);
  gap_.set_size_request(20, -1);
  wide_.pack_start(wideTitle_, Gtk::PACK_SHRINK);
  wide_.pack_start(gap_, Gtk::PACK_EXPAND_WIDGET);
  wide_.pack_start(wideActions_, Gtk::PACK_SHRINK);
  narrowTitle_.set_halign(Gtk::ALIGN_START);
  narrowActions_.set_halign(Gtk::ALIGN_START);
  narrow_.pack_start(narrowTitle_, Gtk::PACK_SHRINK);
  narrow_.pack_start(narrowActions_, Gtk::PACK_SHRINK);
  // A widget can have just one parent, so the wide and the narrow header each own a title and a
  // set of actions. Every update has to reach both copies, whichever one is on display.
  header_.add(wide_);
  header_.add(narrow_);
  main_.pack_start(header_, Gtk::PACK_SHRINK);
  main_.pack_start(arrangement_, Gtk::PACK_EXPAND_WIDGET);
  main_.pack_start(detached_, Gtk::PACK_SHRINK);
  main_.pack_start(others_, Gtk::PACK_SHRINK);
  pack_start(main_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(divider_, Gtk::PACK_SHRINK);

  // The vertical scrollbar is permanent, so the room for the content stays the same when an
  // inspector grows past the height of the window.
  pane_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
  pane_.set_size_request(kPaneWidth, -1);
  pane_.get_style_context()->add_class("dsp-pane");
  paneContent_.get_style_context()->add_class("dsp-pane");
  pane_.add(paneContent_);
  pack_start(pane_, Gtk::PACK_SHRINK);
  show_all();
  // Set after show_all, so that the children of the lists are already shown. From here on a
  // show_all from a parent skips both lists, and refreshLists alone decides whether they appear.
  detached_.set_no_show_all(true);
  others_.set_no_show_all(true);

  // The header and the pane depend on all of these: the kiosk tooltip needs pinStored, for
  // example, and the reload button needs playerStatuses.
  for (auto* field : {&state.displays().selectedDisplayKey, &state.displays().selectedRemoteID})
    rebuild_.follow(*field);
  rebuild_.follow(state.displays().list);
  rebuild_.follow(state.session().auth);
  rebuild_.follow(state.config);
  rebuild_.follow(state.displays().playerStatuses);
  rebuild_.follow(state.session().remoteDevices);
  rebuild_.follow(state.session().remoteLoaded);
  rebuild_.follow(state.session().pages);
  rebuild_.follow(state.screens().busy);
  rebuild_.follow(state.kiosk().pinStored);
  // The lists do not show the players: their ticks leave them alone.
  for (auto* field : {&state.displays().selectedDisplayKey, &state.displays().selectedRemoteID}) {
    listsRebuild_.follow(*field);
  }
  listsRebuild_.follow(state.displays().list);
  listsRebuild_.follow(state.session().auth);
  listsRebuild_.follow(state.config);
  listsRebuild_.follow(state.session().remoteDevices);
  listsRebuild_.follow(state.session().pages);
  // Closed, the window's page does nothing; it catches up when the window opens again.
  rebuild_.onlyWhileShown(*this);
  listsRebuild_.onlyWhileShown(*this);
  // The first fill is done directly, since the titles start with an empty subtitle and the pane
  // has no inspector yet.
  refresh();
  refreshLists();
}

void DisplaysView::refresh() {
  const auto& displays = state_.displays().list.get();
  // Counts attached displays that have an assignment. Assignments of detached displays are left
  // out, so the second number never exceeds the first.
  const int assigned = int(std::count_if(displays.begin(), displays.end(), [&](const auto& d) {
    return state_.displays().assignment(d.key).has_value();
  }));
  const auto subtitle = displaysSubtitle(int(displays.size()), assigned);
  for (auto* title : {&wideTitle_, &narrowTitle_}) {
    if (auto* label = title->subtitleLabel()) label->set_text(subtitle);
  }
  wideActions_.refresh();
  narrowActions_.refresh();

  // The pane: a new inspector whenever what it shows changes, else the same one refreshed.
  const auto& remoteID = state_.displays().selectedRemoteID.get();
  const auto& displayKey = state_.displays().selectedDisplayKey.get();
  // The selected account screen when it is one of the other screens (not assigned here).
  std::vector<server::RemoteDevice> others;
  // The vector holds one device at most. It stays empty when the selected ID is unknown or is
  // assigned on this machine, and the choice then falls to the selected display.
  if (remoteID) {
    const auto& devices = state_.session().remoteDevices.get();
    const auto& assignments = state_.config->assignments;
    auto device = std::find_if(devices.begin(), devices.end(),
                               [&](const auto& d) { return d.id == *remoteID; });
    if (device != devices.end() &&
        std::none_of(assignments.begin(), assignments.end(),
                     [&](const auto& a) { return a.deviceID == *remoteID; })) {
      others.push_back(*device);
    }
  }
  const auto choice = inspectorChoice(remoteID, others, displayKey, displays);
  // The prefix keeps the two kinds apart: an account screen and a display that both had the ID 7
  // would give "konto:7" and "display:7". An equal key therefore also means an equal inspector
  // type, which the casts below rely on.
  std::string key = choice == InspectorChoice::otherScreen ? "konto:" + *remoteID
                    : choice == InspectorChoice::display   ? "display:" + *displayKey
                                                           : "";
  // The null check matters on the first run: with nothing selected the key is empty, just like the
  // initial inspectorKey_, and the note would never be built.
  const bool fresh = key != inspectorKey_ || !inspector_;
  // The old inspector leaves the box while it still exists; assigning the new one below destroys
  // it.
  if (fresh && inspector_) paneContent_.remove(*inspector_);
  switch (choice) {
    case InspectorChoice::otherScreen: {
      const auto& device = others.front();
      if (fresh) {
        inspector_ = std::make_unique<OtherScreenInspector>(state_, device);
      } else {
        static_cast<OtherScreenInspector&>(*inspector_).refresh(device);
      }
      break;
    }
    case InspectorChoice::display: {
      // The search cannot miss, because inspectorChoice has just found this key in the same list.
      auto display = *std::find_if(displays.begin(), displays.end(),
                                   [&](const auto& d) { return d.key == *displayKey; });
      if (fresh) {
        inspector_ = std::make_unique<DisplayInspector>(state_, display);
      } else {
        static_cast<DisplayInspector&>(*inspector_).refresh(display);
      }
      break;
    }
    case InspectorChoice::nothing:
      if (fresh) {
        auto none = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        auto* note =
            text("Keine Displays erkannt.", kit::Type::body, TextTone::secondary, Lines::wrap);
        note->property_margin() = 24;
        none->pack_start(*note, Gtk::PACK_SHRINK);
        none->show_all();
        inspector_ = std::move(none);
      }
      break;
  }
  // A kept inspector is already packed and visible, so these steps are for a new one.
  if (fresh) {
    inspectorKey_ = key;
    paneContent_.pack_start(*inspector_, Gtk::PACK_SHRINK);
    inspector_->show();
  }
}

void DisplaysView::refreshLists() {
  const auto detached = state_.screens().detachedAssignments();
  detached_.set_visible(!detached.empty());
  if (!detached.empty()) detached_.refresh(detached);
  // Signed out, the account's screens are not asked for, and the empty list hides that section.
  const bool signedIn = state_.session().auth.get() == app::AppState::Auth::signedIn;
  const auto others =
      signedIn ? state_.screens().otherScreens() : std::vector<server::RemoteDevice>{};
  others_.set_visible(!others.empty());
  if (!others.empty()) others_.refresh(others);
}

}  // namespace ui::displays
