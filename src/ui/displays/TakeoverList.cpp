/*
 * Turns the state's take-over candidates and the owner's confirmation id into one of three
 * displays: nothing, the rows or the confirmation. `refresh` derives the whole display anew on
 * each call, so `choose`, `cancel` and the end of a take-over just change the id and call it.
 * `startTakeover` hands the chosen id to the state, which keeps the running task; the list is told
 * of its end only if it still exists. Changes of the followed fields reach `refresh` through
 * `rebuild_`, on a later turn of the main loop.
 */
#include "ui/displays/TakeoverList.h"

#include <algorithm>

#include <gtkmm/button.h>

#include "ui/displays/DisplaysStyle.h"
#include "ui/displays/DisplaysText.h"
#include "ui/displays/TakeoverText.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/StatusTag.h"
#include "ui/kit/Text.h"

namespace ui::displays {

using kit::Lines;
using kit::makePlain;
using kit::setFont;
using kit::text;
using kit::TextTone;

namespace {

// One candidate: its name, page count and online tag, as a plain button with a hairline below
// unless it is the last.
class TakeoverRow : public Gtk::Box {
 public:
  TakeoverRow(const TakeoverLine& line, std::function<void()> onClick)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), tag_("", kit::StatusTag::Tone::neutral) {
    makePlain(button_);
    content_.set_margin_start(10);
    content_.set_margin_end(10);
    content_.set_margin_top(6);
    content_.set_margin_bottom(6);
    title_ = text("", kit::Type::body, TextTone::primary);
    detail_ = text("", kit::Type::caption, TextTone::tertiary);
    column_.pack_start(*title_, Gtk::PACK_SHRINK);
    column_.pack_start(*detail_, Gtk::PACK_SHRINK);
    content_.pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
    content_.pack_end(tag_, Gtk::PACK_SHRINK);
    button_.add(content_);
    button_.signal_clicked().connect(std::move(onClick));
    pack_start(button_, Gtk::PACK_SHRINK);
    pack_start(line_, Gtk::PACK_SHRINK);
    show_all();
    line_.set_no_show_all(true);  // shown by `refresh` only
    refresh(line);
  }
  // Serves the new row and the reused one alike, so it sets every part that depends on the line. A
  // row that was last gets its hairline back here when another one follows it.
  void refresh(const TakeoverLine& line) {
    title_->set_text(line.title);
    detail_->set_text(line.detail);
    tag_.set_text(line.online ? "online" : "offline");
    tag_.setTone(line.online ? kit::StatusTag::Tone::online : kit::StatusTag::Tone::neutral);
    line_.set_visible(!line.last);
  }
  Gtk::Button& button() { return button_; }

 private:
  Gtk::Button button_;
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 1};
  Gtk::Label* title_;
  Gtk::Label* detail_;
  kit::StatusTag tag_;
  kit::Hairline line_;
};

}  // namespace

TakeoverList::TakeoverList(app::AppState& state, core::DisplayInfo display, ConfirmBinding confirm)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      state_(state),
      display_(std::move(display)),
      confirm_(std::move(confirm)),
      rebuild_([this] { refresh(); }) {
  installDisplaysStyle();
  listBox_.pack_start(*text("Vorhandenen Bildschirm samt Ablauf übernehmen:", kit::Type::footnote,
                            TextTone::secondary, Lines::wrap),
                      Gtk::PACK_SHRINK);
  box_.get_style_context()->add_class("dsp-box");
  listBox_.pack_start(box_, Gtk::PACK_SHRINK);
  more_ = text("", kit::Type::caption, TextTone::tertiary);
  listBox_.pack_start(*more_, Gtk::PACK_SHRINK);
  confirmText_.set_xalign(0);
  confirmText_.set_line_wrap(true);
  confirmText_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // With wrapping on, a maximum of one character keeps the natural width small: the text takes the
  // width it is given instead of widening the window.
  confirmText_.set_max_width_chars(1);
  kit::setTone(confirmText_, TextTone::primary);
  setFont(confirmText_, kit::Type::footnote);
  confirmBox_.pack_start(confirmText_, Gtk::PACK_SHRINK);
  confirmButtons_.pack_start(takeover_, Gtk::PACK_SHRINK);
  confirmButtons_.pack_start(cancel_, Gtk::PACK_SHRINK);
  confirmBox_.pack_start(confirmButtons_, Gtk::PACK_SHRINK);
  pack_start(listBox_, Gtk::PACK_SHRINK);
  pack_start(confirmBox_, Gtk::PACK_SHRINK);
  takeover_.signal_clicked().connect([this] { startTakeover(); });
  cancel_.signal_clicked().connect([this] { cancel(); });
  show_all();
  // Keeps a later `show_all` on a container from bringing back the line that `refresh` has hidden.
  more_->set_no_show_all(true);
  rebuild_.follow(state.session().remoteDevices);
  rebuild_.follow(state.config);
  rebuild_.follow(state.screens().busy);
  rebuild_.onlyWhileShown(*this);
  // Fills the list at once, without waiting for a field to change. It has to come after
  // `show_all`, which would show both boxes again.
  refresh();
}

void TakeoverList::refresh() {
  const auto candidates = state_.screens().takeoverCandidates();
  hasCandidates_ = !candidates.empty();
  const auto confirm = confirm_.get();
  const auto shows = takeoverShows(candidates, confirm);
  listBox_.set_visible(shows == TakeoverShows::choosing);
  confirmBox_.set_visible(shows == TakeoverShows::confirming);
  set_visible(shows != TakeoverShows::nothing);
  // With 30 candidates, 25 rows are made and `more_` reports the remaining 5; with 25 or fewer it
  // stays hidden.
  const std::size_t count = std::min(candidates.size(), kMaxRows);
  std::vector<TakeoverLine> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& d = candidates[i];
    // `last` refers to the rows shown, not to the candidates: of 30 candidates the 25th has no
    // hairline.
    lines.push_back({d.id, screenTitle(d), takeoverRowDetail(d), d.online, i + 1 == count});
  }
  rows_.update(
      lines, [](const TakeoverLine& line) { return line.id; },
      [this](const TakeoverLine& line) {
        // The click handler takes its own copy of the id, because `lines` ends with this call
        // while the row lives on.
        return std::make_unique<TakeoverRow>(line, [this, id = line.id] { choose(id); });
      },
      [](Gtk::Widget& row, const TakeoverLine& line) {
        // The cast holds because the function above makes nothing but `TakeoverRow`.
        static_cast<TakeoverRow&>(row).refresh(line);
      });
  more_->set_visible(count < candidates.size());
  if (count < candidates.size()) more_->set_text(moreRows(candidates.size() - count));
  if (shows == TakeoverShows::confirming) {
    // The search cannot fail: `confirming` is returned only when the id is set and found in this
    // same vector. Reading the candidates a second time in between would break that.
    auto device = std::find_if(candidates.begin(), candidates.end(),
                               [&](const auto& d) { return d.id == *confirm; });
    confirmText_.set_text(takeoverConfirmation(*device));
  }
  const bool busy = state_.screens().busy.get();
  takeover_.set_label(busy ? "Wird übernommen …" : "Übernehmen");
  takeover_.set_sensitive(!busy);
}

void TakeoverList::choose(const std::string& id) {
  confirm_.set(id);
  // `rebuild_` does not follow the confirmation id, so a change to it shows only through this
  // direct call.
  refresh();
}

void TakeoverList::startTakeover() {
  auto id = confirm_.get();
  // The button's disabled state is as old as the last `refresh`, so the busy flag is asked again
  // here before the work starts.
  if (!id || state_.screens().busy.get()) return;
  // The state owns the task, so closing the list does not stop the take-over; the callback is then
  // skipped and the owner's id stays as it is. The callback gets no result: the confirmation
  // closes once the work has returned, whatever it achieved.
  state_.own(
      kit::deliver(alive_.weak(), state_.screens().takeOver(*id, display_), [](TakeoverList& list) {
        list.confirm_.set(std::nullopt);
        list.refresh();
      }));
}

// Drops the choice only; a take-over already handed to the state goes on.
void TakeoverList::cancel() {
  confirm_.set(std::nullopt);
  refresh();
}

}  // namespace ui::displays
