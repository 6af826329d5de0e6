#pragma once

#include <functional>
#include <optional>

#include <glibmm/ustring.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "ui/kit/StatusTag.h"

namespace ui::kit {

// A notice row across its container: a 3 px stripe (red for `fail`, amber for every other
// tone), the text (wrapped, never cut), an optional action button and an optional close
// button; at least 38 high, on the panel colour, with a hairline along its bottom edge. Main
// thread only.
class NoticeBar : public Gtk::Box {
 public:
  using Tone = StatusTag::Tone;

  // What a notice shows.
  struct Elements {
    Colour stripe;
    bool actionButton = false;
    bool closeButton = false;
  };
  // A notice shows its action button only with both a title and an action, and its close
  // button only with a close action.
  static Elements elements(Tone tone, bool hasActionTitle, bool hasAction, bool hasClose);

  NoticeBar(const Glib::ustring& text, Tone tone,
            std::optional<Glib::ustring> actionTitle = std::nullopt,
            std::function<void()> action = {}, std::function<void()> onClose = {});

  Glib::ustring text() const { return text_.get_text(); }
  void setText(const Glib::ustring& text) { text_.set_text(text); }
  // The buttons, when shown (tests).
  Gtk::Button* actionButton() { return actionButton_; }
  Gtk::Button* closeButton() { return closeButton_; }

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box stripe_;
  Gtk::Label text_;
  Gtk::Button* actionButton_ = nullptr;
  Gtk::Button* closeButton_ = nullptr;
  std::function<void()> action_;
  std::function<void()> onClose_;
};

}  // namespace ui::kit
