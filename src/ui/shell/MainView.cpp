/*
 * Builds a sidebar of route buttons beside a content column and keeps both in step with the
 * state's route and sign-in. A click only writes the route to the state; the change comes back
 * through the follower, and the rebuild then marks the button, swaps the notice and makes the
 * page. The rebuild compares with what it last showed, so a change of sign-in alone leaves the
 * page and its input standing.
 */
#include "ui/shell/MainView.h"

#include "ui/kit/Images.h"
#include "ui/kit/Layout.h"

namespace ui::shell {

using Route = app::AppState::Route;

namespace {

struct Entry {
  Route route;
  kit::Icon icon;
  const char* label;
};
// The order here is the order in the sidebar and the index into the button array, whose size of 3
// in the header must match: Route::settings stands third, so its button is at index 2.
constexpr std::array<Entry, 3> kEntries = {{
    {Route::displays, kit::Icon::display, "Bildschirme"},
    {Route::diagnostics, kit::Icon::waveform, "System prüfen"},
    {Route::settings, kit::Icon::gear, "Einstellungen"},
}};

// A route missing from the table gives 0, so the result is a valid index.
std::size_t indexOf(Route route) {
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    if (kEntries[i].route == route) return i;
  }
  return 0;
}

// A sidebar entry: its icon over its label; the whole 56 px rectangle takes the click.
Gtk::Button* makeEntry(const Entry& entry) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->get_style_context()->add_class("kit-route");
  button->set_relief(Gtk::RELIEF_NONE);
  // A mouse click leaves the keyboard focus where it was.
  button->set_focus_on_click(false);
  button->set_size_request(-1, MainView::kEntryHeight);
  auto* stack = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 5);
  stack->set_valign(Gtk::ALIGN_CENTER);
  stack->set_halign(Gtk::ALIGN_CENTER);
  stack->pack_start(*kit::makeIcon(entry.icon, 20), Gtk::PACK_SHRINK);
  auto* label = Gtk::make_managed<kit::ShrinkLabel>(entry.label);
  label->get_style_context()->add_class("kit-route-label");
  stack->pack_start(*label, Gtk::PACK_SHRINK);
  button->add(*stack);
  button->set_tooltip_text(entry.label);
  return button;
}

}  // namespace

MainView::MainView(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), state_(state), rebuild_([this] { rebuild(); }) {
  sidebar_.get_style_context()->add_class("kit-sidebar");
  sidebar_.set_size_request(kSidebarWidth, -1);
  sidebar_.set_hexpand(false);
  auto* mark = kit::makePicture(kit::Picture::logoMark, 18);
  mark->set_margin_top(34);
  mark->set_margin_bottom(18);
  sidebar_.pack_start(*mark, Gtk::PACK_SHRINK);
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    routes_[i] = makeEntry(kEntries[i]);
    routes_[i]->set_margin_start(8);
    routes_[i]->set_margin_end(8);
    routes_[i]->signal_clicked().connect(
        [this, route = kEntries[i].route] { state_.route.set(route); });
    sidebar_.pack_start(*routes_[i], Gtk::PACK_SHRINK);
  }
  pack_start(sidebar_, Gtk::PACK_SHRINK);
  pack_start(divider_, Gtk::PACK_SHRINK);
  column_.set_hexpand(true);
  column_.set_vexpand(true);
  pack_start(column_, Gtk::PACK_EXPAND_WIDGET);

  rebuild_.follow(state_.route);
  rebuild_.follow(state_.session().auth);
  rebuild();
}

Gtk::Button& MainView::routeButton(Route route) { return *routes_[indexOf(route)]; }

void MainView::rebuild() {
  const Route route = state_.route.get();
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    auto context = routes_[i]->get_style_context();
    if (kEntries[i].route == route) {
      context->add_class("kit-selected");
      // With false the flag is added to those already set, such as hover, instead of replacing
      // them.
      routes_[i]->set_state_flags(Gtk::STATE_FLAG_SELECTED, false);
    } else {
      context->remove_class("kit-selected");
      routes_[i]->unset_state_flags(Gtk::STATE_FLAG_SELECTED);
    }
  }

  auto text = shell::sessionNotice(state_.session().auth.get());
  // Going from expired to signedOut changes the text and replaces the bar; signedIn gives no text
  // and only removes it.
  if (text != noticeText_) {
    noticeText_ = text;
    if (notice_) column_.remove(*notice_);
    notice_.reset();
    if (text) {
      notice_ = std::make_unique<kit::NoticeBar>(*text, kit::NoticeBar::Tone::warn,
                                                 Glib::ustring("Anmelden"),
                                                 [this] { state_.route.set(Route::settings); });
      column_.pack_start(*notice_, Gtk::PACK_SHRINK);
      // pack_start appends, so a bar that arrives after the page has to be moved above it.
      column_.reorder_child(*notice_, 0);
      notice_->show_all();
    }
  }

  // Empty on the first call, so the constructor's rebuild makes a page whatever the route.
  if (shown_ == route) return;
  shown_ = route;
  if (page_) column_.remove(*page_);
  // The old page is destroyed before the next is built, so the two never exist together.
  page_.reset();
  page_ = makePage(state_, route);
  page_->set_hexpand(true);
  page_->set_vexpand(true);
  column_.pack_start(*page_, Gtk::PACK_EXPAND_WIDGET);
  page_->show_all();
}

}  // namespace ui::shell
