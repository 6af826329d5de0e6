/*
 * Stacks an optional error bar above one large content widget and swaps each on its own when the
 * state changes. The notice, the sign-in and the config all lead to the same rebuild, which
 * compares with what is shown and touches only the part that differs.
 */
#include "ui/shell/RootView.h"

#include "ui/shell/MainView.h"
#include "ui/shell/UnlockView.h"

namespace ui::shell {

RootView::RootView(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), state_(state), rebuild_([this] { rebuild(); }) {
  get_style_context()->add_class("kit-background");
  set_size_request(kMinWidth, kMinHeight);
  rebuild_.follow(state_.notice);
  rebuild_.follow(state_.session().auth);
  rebuild_.follow(state_.config);
  rebuild();
}

void RootView::rebuild() {
  const auto& text = state_.notice.get();
  if (text != noticeText_ || (text && !notice_)) {
    noticeText_ = text;
    if (notice_) remove(*notice_);
    notice_.reset();
    if (text) {
      notice_ =
          std::make_unique<kit::NoticeBar>(*text, kit::NoticeBar::Tone::fail, std::nullopt, nullptr,
                                           [this] { state_.notice.set(std::nullopt); });
      pack_start(*notice_, Gtk::PACK_SHRINK);
      reorder_child(*notice_, 0);
      notice_->show_all();
    }
  }

  RootContent wanted = rootContent(state_.session().auth.get(), state_.config->setupDone);
  // Most config changes end here. With setup done, signedIn to expired still wants the main view,
  // so its page and input stay.
  if (shown_ == wanted) return;
  shown_ = wanted;
  if (content_) remove(*content_);
  content_.reset();
  switch (wanted) {
    case RootContent::empty:
      content_ = std::make_unique<Gtk::Box>();
      break;
    case RootContent::wizard:
      content_ = makeSetupWizard(state_);
      break;
    case RootContent::main:
      content_ = std::make_unique<MainView>(state_);
      break;
  }
  pack_start(*content_, Gtk::PACK_EXPAND_WIDGET);
  content_->show_all();
}

std::unique_ptr<Gtk::Widget> makeUnlockView(app::AppState& state) {
  // The four actions hold the state by reference, so it must outlive the view. Tasks the view
  // starts are handed to the state, which owns them from then on.
  return std::make_unique<UnlockView>(
      UnlockActions{[&state](std::string pin) { return state.kiosk().unlock(std::move(pin)); },
                    [&state] { return state.kiosk().unlockBlockLeft(); },
                    [&state](async::Task<void> task) { state.own(std::move(task)); },
                    [&state] { state.kiosk().dismissUnlock(); }});
}

}  // namespace ui::shell
