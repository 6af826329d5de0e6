/*
 * Draws the account page from the application state, replacing its rows at each rebuild instead of
 * updating them. The subscriptions hand rebuild() to a work item; it sets the heading, empties
 * content_ and fills it with a displayRow() per display and a screenRow() per remote device. The
 * button of a free display calls assign(), which looks the display up again and passes the
 * take-over to the state without touching the rows itself.
 */
#include "ui/shell/AccountView.h"

#include <algorithm>

#include <gtkmm/comboboxtext.h>
#include <gtkmm/separator.h>

#include "app/StatusMenu.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/Labels.h"

namespace ui::shell {
namespace {

Gtk::Label& label(const std::string& text, kit::TextTone tone = kit::TextTone::primary) {
  return *kit::makeLabel(text, tone);
}

// Only an absent name is replaced by the device code; an empty one is shown as it is.
std::string screenName(const server::RemoteDevice& device) {
  return device.name.value_or(device.device_code);
}

}  // namespace

AccountView::AccountView(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), state_(state) {
  set_border_width(24);
  account_.set_xalign(0);
  account_.get_style_context()->add_class("kit-page-title");
  header_.pack_start(account_, Gtk::PACK_EXPAND_WIDGET);
  header_.pack_end(signOut_, Gtk::PACK_SHRINK);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(content_);
  pack_start(header_, Gtk::PACK_SHRINK);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  signOut_.signal_clicked().connect([this] { state_.signOut(); });

  // The subscriptions share one work item and do not call rebuild() themselves. A direct call
  // would destroy a row's button inside its own click handler if assign() changed the state at
  // once.
  auto soon = [this](const auto&) { rebuildSoon_.soon([this] { rebuild(); }); };
  subscriptions_.push_back(state_.tenant.subscribe(soon));
  subscriptions_.push_back(state_.displays.subscribe(soon));
  subscriptions_.push_back(state_.remoteDevices.subscribe(soon));
  subscriptions_.push_back(state_.config.subscribe(soon));
  subscriptions_.push_back(state_.playerTick.subscribe(soon));
  subscriptions_.push_back(state_.busy.subscribe(soon));
  rebuild();
}

void AccountView::rebuild() {
  const auto& tenant = state_.tenant.get();
  // The heading falls back in two steps: the tenant's name, then the e-mail, and the general title
  // while there is no tenant.
  account_.set_text(tenant ? tenant->name.value_or(tenant->email) : "QUORVEL-Konto");
  account_.set_tooltip_text(tenant ? tenant->email : "");

  // get_children() returns a vector of its own, so removing from content_ does not disturb the
  // loop. The managed rows end with their removal, and a selection made in a free display's list
  // goes with them.
  for (Gtk::Widget* child : content_.get_children()) content_.remove(*child);
  content_.pack_start(label("Anzeigen", kit::TextTone::accent), Gtk::PACK_SHRINK);
  if (state_.displays->empty()) {
    content_.pack_start(label("Keine Anzeige gefunden.", kit::TextTone::secondary),
                        Gtk::PACK_SHRINK);
  }
  for (const auto& display : state_.displays.get()) {
    content_.pack_start(displayRow(display), Gtk::PACK_SHRINK);
  }
  content_.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  content_.pack_start(label("Bildschirme im Konto", kit::TextTone::accent), Gtk::PACK_SHRINK);
  if (state_.remoteDevices->empty()) {
    // An empty list has two meanings, which remoteLoaded tells apart: the account has no screens,
    // or they have not arrived yet.
    content_.pack_start(label(state_.remoteLoaded.get() ? "Das Konto hat noch keine Bildschirme."
                                                        : "Bildschirme werden geladen …",
                              kit::TextTone::secondary),
                        Gtk::PACK_SHRINK);
  }
  for (const auto& device : state_.remoteDevices.get()) {
    content_.pack_start(screenRow(device), Gtk::PACK_SHRINK);
  }
  // GTK 3 creates widgets hidden, so the new rows need this after each rebuild.
  content_.show_all();
}

Gtk::Widget& AccountView::displayRow(const core::DisplayInfo& display) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  // Display number 2 named "HDMI-1" reads "2  HDMI-1 · 1920 × 1080".
  std::string title = std::to_string(state_.displayNumber(display.key)) + "  " + display.name +
                      " · " + std::to_string(display.pixelWidth) + " × " +
                      std::to_string(display.pixelHeight);
  row->pack_start(label(title), Gtk::PACK_EXPAND_WIDGET);
  if (auto assigned = state_.assignment(display.key)) {
    // The facts are packed into the status menu's input type so that app::statusText() can word
    // them, and the page needs no wording of its own.
    app::StatusMenuInput::Screen screen{assigned->deviceID, assigned->name, assigned->enabled,
                                        state_.isRemovedInAccount(*assigned),
                                        state_.players().status(assigned->deviceID).phase};
    row->pack_end(label(assigned->name + " — " + app::statusText(screen), kit::TextTone::secondary),
                  Gtk::PACK_SHRINK);
    return *row;
  }
  auto free = state_.otherScreens();
  if (free.empty()) {
    row->pack_end(label("Kein freier Bildschirm im Konto", kit::TextTone::secondary),
                  Gtk::PACK_SHRINK);
    return *row;
  }
  auto* choice = Gtk::make_managed<Gtk::ComboBoxText>();
  for (const auto& device : free) choice->append(device.id, screenName(device));
  // `free` is not empty here, so there is a first entry and the button starts with a valid choice.
  choice->set_active(0);
  auto* button = Gtk::make_managed<kit::AppButton>("Zuweisen", kit::AppButton::Kind::lime, true);
  button->set_sensitive(!state_.busy.get());
  // The key is copied, because `display` refers to an element of the state's list that may be gone
  // by the time of the click. `choice` can stay a plain pointer: it sits in the same row as the
  // button and goes with it. Its active id is empty when nothing is selected.
  button->signal_clicked().connect([this, choice, key = display.key] {
    auto id = choice->get_active_id();
    if (!id.empty()) assign(id, key);
  });
  // pack_end fills from the right edge, so the button, packed first, stands to the right of the
  // list.
  row->pack_end(*button, Gtk::PACK_SHRINK);
  row->pack_end(*choice, Gtk::PACK_SHRINK);
  return *row;
}

Gtk::Widget& AccountView::screenRow(const server::RemoteDevice& device) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->pack_start(label(screenName(device)), Gtk::PACK_EXPAND_WIDGET);
  row->pack_end(label(device.online ? "online" : "offline", kit::TextTone::secondary),
                Gtk::PACK_SHRINK);
  row->pack_end(label(device.device_code, kit::TextTone::secondary), Gtk::PACK_SHRINK);
  return *row;
}

void AccountView::assign(const std::string& id, const std::string& displayKey) {
  const auto& displays = state_.displays.get();
  auto display = std::find_if(displays.begin(), displays.end(),
                              [&](const auto& d) { return d.key == displayKey; });
  // The display may have been detached, or another action may have begun, since the row was drawn.
  // The request is then dropped without a message.
  if (display == displays.end() || state_.busy.get()) return;
  state_.own(state_.takeOver(id, *display));
}

}  // namespace ui::shell
