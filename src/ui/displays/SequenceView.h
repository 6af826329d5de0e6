#pragma once

#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "async/Spawn.h"
#include "pagevideo/render/PageThumbnails.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/KeyedList.h"

namespace ui::displays {

// A page's preview: 64 × 36 on the control colour with rounded corners, the picture (when
// there is one) filling the frame with its aspect kept, the excess cut off.
class PagePreview : public Gtk::DrawingArea {
 public:
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 36;
  PagePreview();
  void setPicture(pagevideo::PageThumbnails::Picture picture);
  bool hasPicture() const { return bool(picture_); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  pagevideo::PageThumbnails::Picture picture_;
  Glib::RefPtr<Gdk::Pixbuf> pixbuf_;
};

// What a screen of the account plays: "Ablauf" with the button that opens the screen in the
// account, then the loading or sign-in text, or the wall note and the pages (preview, position
// and name, duration and schedule) with the number of pages and the length of one pass. While
// shown it loads the screen's sequence (the state limits how often), in a task of its own that
// ends with the view. Follows the state by itself. Main thread only; the state must outlive
// the view.
class SequenceView : public Gtk::Box {
 public:
  SequenceView(app::AppState& state, std::string deviceID);

  void refresh();
  const std::string& deviceID() const { return deviceID_; }
  // Parts (tests).
  Gtk::Box& pageList() { return list_; }
  Gtk::Label& status() { return status_; }
  Gtk::Label& summary() { return summary_; }
  PagePreview* preview(std::size_t position) const;

 private:
  app::AppState& state_;
  std::string deviceID_;
  Gtk::Box head_{Gtk::ORIENTATION_HORIZONTAL, 0};
  kit::AppButton edit_{"Ablauf bearbeiten", kit::AppButton::Kind::quiet, true};
  Gtk::Label status_;
  Gtk::Label wall_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 0};
  kit::KeyedList<std::size_t> rows_{list_};
  Gtk::Label summary_;
  kit::Rebuild rebuild_;
  async::ScopedTask load_;  // last: cancelled first
};

}  // namespace ui::displays
