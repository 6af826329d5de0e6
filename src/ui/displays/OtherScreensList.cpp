/*
 * Shows a growing first part of the account's other screens. Each refresh turns at most `limit_`
 * devices into plain lines and hands them to the keyed list, which creates, updates or drops the
 * rows. A click writes the device ID into the state, and scrolling to the end raises the limit and
 * refreshes again. The selection is read from the state during a refresh and not followed, so the
 * owner must refresh after it changes. The limit only grows, so a later refresh does not shrink
 * the list back to its first step.
 */
#include "ui/displays/OtherScreensList.h"

#include <algorithm>

#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>

#include "ui/displays/DisplaysStyle.h"
#include "ui/displays/DisplaysText.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/Headings.h"
#include "ui/kit/StatusTag.h"
#include "ui/kit/Text.h"

namespace ui::displays {

using kit::makePlain;
using kit::text;
using kit::TextTone;

namespace {

// One row as a button. It does not mark itself when clicked: the click stores the ID, and the
// accent colour comes with the next `refresh`. The constructor leaves all texts empty.
class OtherScreenRow : public Gtk::Button {
 public:
  OtherScreenRow(app::AppState& state, const std::string& id)
      : state_(state), id_(id), tag_("", kit::StatusTag::Tone::neutral) {
    makePlain(*this);
    content_.set_margin_top(6);
    content_.set_margin_bottom(6);
    title_ = text("", kit::Type::bodyMedium, TextTone::primary);
    subtitle_ = text("", kit::Type::caption, TextTone::secondary);
    column_.pack_start(*title_, Gtk::PACK_SHRINK);
    column_.pack_start(*subtitle_, Gtk::PACK_SHRINK);
    column_.set_margin_end(8);
    content_.pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
    tag_.set_valign(Gtk::ALIGN_CENTER);
    content_.pack_start(tag_, Gtk::PACK_SHRINK);
    outer_.pack_start(content_, Gtk::PACK_SHRINK);
    outer_.pack_start(line_, Gtk::PACK_SHRINK);
    add(outer_);
    signal_clicked().connect([this] { state_.displays().selectedRemoteID.set(id_); });
  }
  void refresh(const OtherScreenLine& line) {
    title_->set_text(line.title);
    kit::setTone(*title_, line.selected ? TextTone::accent : TextTone::primary);
    subtitle_->set_text(line.subtitle);
    tag_.set_text(line.online ? "Online" : "Offline");
    tag_.setTone(line.online ? kit::StatusTag::Tone::online : kit::StatusTag::Tone::neutral);
  }

 private:
  app::AppState& state_;
  std::string id_;
  Gtk::Box outer_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 1};
  Gtk::Label* title_;
  Gtk::Label* subtitle_;
  kit::StatusTag tag_;
  kit::Hairline line_;
};

}  // namespace

OtherScreensList::OtherScreensList(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), state_(state) {
  installDisplaysStyle();
  pack_start(*Gtk::make_managed<kit::SectionHead>("Weitere Bildschirme im Konto"),
             Gtk::PACK_SHRINK);
  // No sideways scrolling, so the rows have to fit the width. Together with the natural height, a
  // short list takes only the room it needs and a long one stops at `kMaxHeight`.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
  scroller_.set_propagate_natural_height(true);
  scroller_.set_max_content_height(kMaxHeight);
  more_ = text("", kit::Type::caption, TextTone::tertiary);
  more_->set_margin_top(6);
  more_->set_margin_bottom(6);
  column_.pack_start(rowsBox_, Gtk::PACK_SHRINK);
  column_.pack_start(*more_, Gtk::PACK_SHRINK);
  scroller_.add(column_);
  pack_start(scroller_, Gtk::PACK_SHRINK);
  show_all();
  // After `show_all`, so that the label starts out shown but a later `show_all` cannot bring it
  // back when nothing is left to count.
  more_->set_no_show_all(true);
  scroller_.get_vadjustment()->signal_value_changed().connect([this] { scrolled(); });
  refresh();
}

void OtherScreensList::refresh(const std::vector<server::RemoteDevice>& others) {
  // Kept for `scrolled`, which has no device list of its own.
  total_ = others.size();
  // With 60 screens and a limit of 25, 25 lines are built and the label below counts the other 35.
  const std::size_t count = std::min(total_, limit_);
  const auto& selected = state_.displays().selectedRemoteID.get();
  const auto& pages = state_.session().pages.get();
  std::vector<OtherScreenLine> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& d = others[i];
    lines.push_back({d.id, screenTitle(d), remoteSubtitle(d, pages), selected == d.id, d.online});
  }
  rows_.update(
      lines, [](const OtherScreenLine& line) { return line.id; },
      [this](const OtherScreenLine& line) {
        auto row = std::make_unique<OtherScreenRow>(state_, line.id);
        // The constructor sets no texts, so a new row is filled before it is handed over.
        row->refresh(line);
        return row;
      },
      [](Gtk::Widget& row, const OtherScreenLine& line) {
        // The cast holds because the widgets in this list come from the factory above.
        static_cast<OtherScreenRow&>(row).refresh(line);
      });
  more_->set_visible(count < total_);
  if (count < total_) more_->set_text(moreRows(total_ - count));
}

// Scrolled to the end of what is built: the next rows.
void OtherScreensList::scrolled() {
  // Without this, the limit would go on growing at each scroll to the end of a complete list.
  if (limit_ >= total_) return;
  auto adjustment = scroller_.get_vadjustment();
  // Value plus page size is the lower edge of what is visible. The one unit of slack absorbs
  // fractional positions: with an upper bound of 900 and a page of 220, a value of 679 is already
  // the end.
  if (adjustment->get_value() + adjustment->get_page_size() < adjustment->get_upper() - 1) return;
  // May pass the total, as 50 to 75 does for 60 screens; `refresh` caps the count.
  limit_ += kRowStep;
  refresh();
}

}  // namespace ui::displays
