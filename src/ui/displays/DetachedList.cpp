/*
 * Lists saved assignments without an attached display and lets the user move one to the selected
 * display or delete it. `refresh` turns the assignments into plain lines, capped in number, and
 * the keyed list matches them to rows by device ID. A click goes straight to the state; the rows
 * change when `refresh` is next called with the new assignments.
 */
#include "ui/displays/DetachedList.h"

#include <algorithm>

#include "ui/displays/DisplaysStyle.h"
#include "ui/displays/DisplaysText.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/Headings.h"
#include "ui/kit/Text.h"

namespace ui::displays {

using kit::AppButton;
using kit::Lines;
using kit::text;
using kit::TextTone;

namespace {

// The first attached display with the selected key.
std::optional<core::DisplayInfo> selectedTarget(const app::AppState& state) {
  const auto& key = state.displays().selectedDisplayKey.get();
  if (!key) return std::nullopt;
  const auto& displays = state.displays().list.get();
  auto it =
      std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.key == *key; });
  // A selected key can name a display that is no longer attached. That counts as no target, so the
  // assign buttons are hidden.
  if (it == displays.end()) return std::nullopt;
  return *it;
}

class DetachedRow : public Gtk::Box {
 public:
  // The device ID is fixed for the row's life, as rows are keyed by it. Name, detail and target
  // can change and come in through `refresh`, which the constructor also uses for the first fill.
  DetachedRow(app::AppState& state, const DetachedLine& line)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), state_(state), deviceID_(line.deviceID) {
    content_.set_margin_top(6);
    content_.set_margin_bottom(6);
    name_ = text("", kit::Type::bodyMedium, TextTone::primary);
    detail_ = text("", kit::Type::caption, TextTone::secondary, Lines::wrap);
    column_.pack_start(*name_, Gtk::PACK_SHRINK);
    column_.pack_start(*detail_, Gtk::PACK_SHRINK);
    content_.pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
    assign_.set_valign(Gtk::ALIGN_CENTER);
    remove_.set_valign(Gtk::ALIGN_CENTER);
    content_.pack_start(assign_, Gtk::PACK_SHRINK);
    content_.pack_start(remove_, Gtk::PACK_SHRINK);
    pack_start(content_, Gtk::PACK_SHRINK);
    pack_start(line_, Gtk::PACK_SHRINK);
    assign_.signal_clicked().connect([this] {
      // The target is looked up at the click, not taken from the label, so a display that has gone
      // by then makes the click do nothing.
      if (auto target = selectedTarget(state_)) state_.screens().moveAssignment(deviceID_, *target);
    });
    // The state owns the removal: it ends whatever becomes of the row.
    remove_.signal_clicked().connect(
        [this] { state_.own(state_.screens().deleteScreen(deviceID_)); });
    // The children are shown first; after that `assign_` is exempt from `show_all`, so a parent
    // showing everything can't bring back a button that `refresh` hid.
    show_all();
    assign_.set_no_show_all(true);
    refresh(line);
  }

  void refresh(const DetachedLine& line) {
    name_->set_text(line.name);
    detail_->set_text(line.detail);
    assign_.set_visible(line.target.has_value());
    // Without a target the old label stays, unseen, since the button is hidden.
    if (line.target) assign_.set_label("Display " + std::to_string(*line.target) + " zuweisen");
  }

 private:
  app::AppState& state_;
  std::string deviceID_;
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 1};
  Gtk::Label* name_;
  Gtk::Label* detail_;
  AppButton assign_{"Display zuweisen", AppButton::Kind::secondary, true};
  AppButton remove_{"Entfernen", AppButton::Kind::danger, true};
  kit::Hairline line_;
};

}  // namespace

DetachedList::DetachedList(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), state_(state) {
  installDisplaysStyle();
  pack_start(*Gtk::make_managed<kit::SectionHead>("Nicht verbundene Displays"), Gtk::PACK_SHRINK);
  pack_start(rowsBox_, Gtk::PACK_SHRINK);
  more_ = text("", kit::Type::caption, TextTone::tertiary);
  pack_start(*more_, Gtk::PACK_SHRINK);
  show_all();
  more_->set_no_show_all(true);
  refresh();
}

void DetachedList::refresh(const std::vector<core::Assignment>& detached) {
  const std::size_t count = std::min(detached.size(), kMaxRows);
  const auto target = selectedTarget(state_);
  // One number serves all the lines, because they share the selected display. It is part of each
  // line, so choosing another display makes the lines differ and their button labels follow.
  const auto number =
      target ? std::optional<int>(state_.displays().displayNumber(target->key)) : std::nullopt;
  std::vector<DetachedLine> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& a = detached[i];
    lines.push_back({a.deviceID, shown(a.name), detachedDetail(a), number});
  }
  rows_.update(
      lines, [](const DetachedLine& line) { return line.deviceID; },
      [this](const DetachedLine& line) { return std::make_unique<DetachedRow>(state_, line); },
      [](Gtk::Widget& row, const DetachedLine& line) {
        // The cast holds because the maker above builds nothing but `DetachedRow` for this list.
        static_cast<DetachedRow&>(row).refresh(line);
      });
  // With 11 detached assignments `count` is 8, and the text below the rows stands for the other 3.
  // With 8 or fewer it is hidden.
  more_->set_visible(count < detached.size());
  if (count < detached.size()) more_->set_text(moreRows(detached.size() - count));
}

}  // namespace ui::displays
