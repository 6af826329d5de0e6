/*
 * Records undo steps by comparing the text before and after each change signal, since the signal
 * does not say what was edited. `changed` either extends the running step or stores the earlier
 * text, `undo` puts the newest stored text back, and `publish` keeps the action's enabled state in
 * line with the history.
 */
#include "ui/kit/AppField.h"

#include <algorithm>

#include <gdk/gdkkeysyms.h>

namespace ui::kit {
namespace {

// The length of the common start and end of two texts, in characters.
std::pair<int, int> commonEnds(const Glib::ustring& a, const Glib::ustring& b) {
  int start = 0;
  const int shorter = int(std::min(a.size(), b.size()));
  while (start < shorter && a[start] == b[start]) ++start;
  // The end may not reach into the common start: from "aa" to "aaa" the start is 2 and the end 0,
  // so one character was added. Unbounded, the end would count the same letters again and
  // `removed` would turn negative.
  int end = 0;
  while (end < shorter - start && a[a.size() - 1 - end] == b[b.size() - 1 - end]) ++end;
  return {start, end};
}

bool isSpace(gunichar c) { return g_unichar_isspace(c); }

}  // namespace

AppField::AppField(const Glib::ustring& placeholder, Options options,
                   std::function<void()> onSubmit)
    : onSubmit_(std::move(onSubmit)),
      keepsHistory_(!options.secure),
      actions_(Gio::SimpleActionGroup::create()) {
  get_style_context()->add_class("kit-field");
  if (options.mono) get_style_context()->add_class("kit-mono");
  set_placeholder_text(placeholder);
  set_has_frame(true);
  if (options.secure) {
    set_visibility(false);
    set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  }
  set_activates_default(false);
  signal_activate().connect([this] {
    if (onSubmit_) onSubmit_();
  });
  undoAction_ = actions_->add_action("undo", [this] { undo(); });
  undoAction_->set_enabled(false);
  insert_action_group("edit", actions_);
  signal_changed().connect([this] { changed(); });
}

void AppField::changed() {
  Glib::ustring now = get_text();
  if (restoring_ || !keepsHistory_) {
    // `last_` is kept current even when nothing is recorded, so the next comparison starts from
    // the right text.
    last_ = now;
    return;
  }
  auto [start, end] = commonEnds(last_, now);
  const int removed = int(last_.size()) - start - end;
  const int added = int(now.size()) - start - end;
  Edit edit = Edit::none;
  bool wordBreak = false;
  if (removed == 0 && added > 0) {
    edit = Edit::typing;
    // A space always makes a step of its own and ends the run. Typing "ab cd" stores "", "ab" and
    // "ab ", so undo goes back through these in reverse.
    for (int i = start; i < start + added; ++i) wordBreak |= isSpace(now[i]);
  } else if (added == 0 && removed > 0) {
    edit = Edit::deleting;
  }
  // Typing on where the last typing ended (or deleting on backwards) continues one change.
  bool continues = edit != Edit::none && edit == lastEdit_ && !wordBreak &&
                   ((edit == Edit::typing && start == lastEnd_) ||
                    (edit == Edit::deleting && start + removed == lastEnd_));
  if (!continues) {
    // The cursor goes behind the removed part: deleting the "c" of "abc" stores "abc" with cursor
    // 3.
    history_.push_back({last_, start + removed});
    if (history_.size() > kHistoryLimit) history_.erase(history_.begin());
  }
  lastEdit_ = wordBreak ? Edit::none : edit;
  lastEnd_ = edit == Edit::typing ? start + added : start;
  last_ = now;
  publish();
}

void AppField::undo() {
  if (history_.empty()) return;
  Snapshot back = std::move(history_.back());
  history_.pop_back();
  // `set_text` raises the change signal, which would otherwise record the undo itself as a new
  // step.
  restoring_ = true;
  set_text(back.text);
  restoring_ = false;
  set_position(std::clamp(back.cursor, 0, int(back.text.size())));
  lastEdit_ = Edit::none;
  lastEnd_ = -1;
  publish();
}

void AppField::clearHistory() {
  history_.clear();
  lastEdit_ = Edit::none;
  publish();
}

void AppField::publish() { undoAction_->set_enabled(canUndo()); }

bool AppField::on_key_press_event(GdkEventKey* event) {
  // The mask drops Caps Lock and Num Lock but keeps Shift, so Ctrl+Z works with Caps Lock on while
  // Ctrl+Shift+Z goes to the entry.
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_z || event->keyval == GDK_KEY_Z)) {
    undo();
    return true;
  }
  return Gtk::Entry::on_key_press_event(event);
}

}  // namespace ui::kit
