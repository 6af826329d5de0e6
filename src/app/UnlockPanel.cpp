#include "app/UnlockPanel.h"

#include <algorithm>

#include <gdk/gdkkeysyms.h>

#include "platform/x11/KioskDesktop.h"

namespace app {

UnlockPanel::UnlockPanel(std::unique_ptr<Gtk::Widget> content, std::function<void()> onDismiss)
    : content_(std::move(content)), onDismiss_(std::move(onDismiss)) {
  window_.set_title("Verwaltung entsperren");
  window_.set_name("unlock-panel");
  window_.set_decorated(false);
  window_.set_resizable(false);
  window_.set_keep_above(true);
  window_.set_skip_taskbar_hint(true);
  window_.set_skip_pager_hint(true);
  window_.set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
  window_.set_default_size(kWidth, kHeight);
  window_.add(*content_);
  window_.signal_key_press_event().connect(
      [this](GdkEventKey* key) {
        if (key->keyval != GDK_KEY_Escape) return false;
        if (onDismiss_) onDismiss_();
        return true;
      },
      false);
  // The kiosk holds the keyboard for the application; the panel takes the focus itself, so
  // the PIN reaches it even where the window manager would not hand the focus over.
  window_.signal_map_event().connect(
      [this](GdkEventAny*) {
        platform::x11::focusWindow(window_.get_window()->gobj());
        return false;
      },
      false);
  // A taller content (the two-line block message) grows the panel about its centre, not
  // downwards from its top edge.
  window_.signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    centre(allocation.get_width(), allocation.get_height());
  });
  // Closing it through the window manager counts as closing without unlocking.
  window_.signal_delete_event().connect([this](GdkEventAny*) {
    if (onDismiss_) onDismiss_();
    return true;
  });
}

UnlockPanel::~UnlockPanel() {
  window_.hide();
  window_.remove();
}

void UnlockPanel::centre(int width, int height) {
  // Only a new size moves the panel: a window manager that places it a little differently
  // is not argued with.
  if (!frame_ || (width == centredWidth_ && height == centredHeight_)) return;
  centredWidth_ = width;
  centredHeight_ = height;
  window_.move(frame_->x + (frame_->width - width) / 2, frame_->y + (frame_->height - height) / 2);
}

void UnlockPanel::show() {
  content_->show_all();
  int width = kWidth;
  int height = kHeight;
  Gtk::Requisition minimum;
  Gtk::Requisition natural;
  window_.get_preferred_size(minimum, natural);
  width = std::max(width, natural.width);
  height = std::max(height, natural.height);
  window_.resize(width, height);
  frame_ = platform::x11::pointerScreenFrame();
  centre(width, height);
  window_.show();
  window_.present();
}

}  // namespace app
