/*
 * Builds the widgets of a display's row once and afterwards mostly switches between them. The
 * constructor lays out a free part, an assigned part and a slot for the take-over list; refresh()
 * shows what rowForm() picks from the state's assignment and the row's own input_. Creating a
 * screen goes to the state and shows at a later refresh(), while toggleTakeover() changes input_
 * and refreshes at once.
 */
#include "ui/shell/AssignRow.h"

#include "ui/displays/DisplaysText.h"
#include "ui/kit/Text.h"

namespace ui::shell {

using displays::shown;
using kit::Lines;
using kit::text;
using kit::TextTone;

AssignRow::AssignRow(app::AppState& state, const core::DisplayInfo& display)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), state_(state), display_(display) {
  number_ = text("", kit::Type::number, TextTone::accent);
  number_->set_size_request(28, -1);
  displayName_ = text("", kit::Type::headline, TextTone::primary);
  pixels_ = text("", kit::Type::caption, TextTone::secondary);
  // The column is 190 wide whatever the name: a longer one is cut with an ellipsis.
  for (Gtk::Label* label : {displayName_, pixels_}) {
    label->set_line_wrap(false);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    // This limits only the natural width, so a long name does not ask for more room; the label
    // still fills the width facts_ gives it.
    label->set_max_width_chars(1);
  }
  facts_.set_size_request(kFactsWidth, -1);
  facts_.set_valign(Gtk::ALIGN_CENTER);
  facts_.pack_start(*displayName_, Gtk::PACK_SHRINK);
  facts_.pack_start(*pixels_, Gtk::PACK_SHRINK);

  // Free: a name, then create it or take over an account screen.
  name_.set_valign(Gtk::ALIGN_CENTER);
  name_.setOnSubmit([this] { submitName(); });
  create_.set_valign(Gtk::ALIGN_CENTER);
  create_.signal_clicked().connect([this] { create(); });
  takeover_.set_valign(Gtk::ALIGN_CENTER);
  takeover_.signal_clicked().connect([this] { toggleTakeover(); });
  free_.pack_start(name_, Gtk::PACK_EXPAND_WIDGET);
  free_.pack_start(create_, Gtk::PACK_SHRINK);
  free_.pack_start(takeover_, Gtk::PACK_SHRINK);

  // Assigned: the screen's name and code.
  screenName_ = text("", kit::Type::headline, TextTone::primary);
  screenCode_ = kit::makeLabel("", TextTone::tertiary);
  screenCode_->set_line_wrap(false);
  screenCode_->set_single_line_mode(true);
  kit::setCodeFont(*screenCode_);
  tag_.set_valign(Gtk::ALIGN_CENTER);
  assigned_.pack_start(*screenName_, Gtk::PACK_SHRINK);
  assigned_.pack_start(*screenCode_, Gtk::PACK_SHRINK);
  assigned_.pack_end(tag_, Gtk::PACK_SHRINK);

  row_.set_border_width(14);
  row_.pack_start(*number_, Gtk::PACK_SHRINK);
  row_.pack_start(facts_, Gtk::PACK_SHRINK);
  row_.pack_start(free_, Gtk::PACK_EXPAND_WIDGET);
  row_.pack_start(assigned_, Gtk::PACK_EXPAND_WIDGET);
  listSlot_.set_margin_start(14);
  listSlot_.set_margin_end(14);
  listSlot_.set_margin_bottom(14);
  stack_.pack_start(row_, Gtk::PACK_SHRINK);
  stack_.pack_start(listSlot_, Gtk::PACK_SHRINK);
  pack_start(stack_, Gtk::PACK_SHRINK);
  pack_start(line_, Gtk::PACK_SHRINK);
  // The order matters: show_all() makes the nested widgets visible, then the flag keeps later
  // show_all() calls of a parent from undoing what refresh() hides. With the flag set first, the
  // contents of free_ and assigned_ would have stayed hidden.
  show_all();
  for (Gtk::Widget* part :
       std::initializer_list<Gtk::Widget*>{&free_, &assigned_, &takeover_, &listSlot_, &line_}) {
    part->set_no_show_all(true);
  }
  // The row passes as the last one, without a hairline, until its owner calls refresh() with its
  // real position.
  refresh(display, true);
}

RowForm AssignRow::form() const {
  // Reads the state at the moment of the call, so the answer can be ahead of the widgets until the
  // next refresh().
  return rowForm(state_.displays().assignment(display_.key).has_value(), input_.takeover);
}

void AssignRow::refresh(const core::DisplayInfo& display, bool last) {
  display_ = display;
  number_->set_text(std::to_string(state_.displays().displayNumber(display_.key)));
  displayName_->set_text(shown(display_.name));
  pixels_->set_text(std::to_string(display_.pixelWidth) + " × " +
                    std::to_string(display_.pixelHeight));
  line_.set_visible(!last);

  const auto a = state_.displays().assignment(display_.key);
  // An assignment wins over an open list: the row becomes `assigned` and the list is dropped
  // below. input_.takeover keeps its value, so the list is open again if the display becomes free
  // later.
  const RowForm f = rowForm(a.has_value(), input_.takeover);
  free_.set_visible(f != RowForm::assigned);
  assigned_.set_visible(f == RowForm::assigned);
  if (a) {
    screenName_->set_text(shown(a->name));
    screenCode_->set_text(shown(a->deviceCode));
  } else {
    // Only the free form shows these controls, so an assigned row leaves them as they were.
    create_.set_sensitive(!state_.screens().busy.get());
    takeover_.set_visible(!state_.screens().takeoverCandidates().empty());
    takeover_.setKind(input_.takeover ? kit::AppButton::Kind::secondary
                                      : kit::AppButton::Kind::quiet);
  }

  // The take-over list exists while it is shown; it follows the state by itself.
  if (f == RowForm::freeWithList && !list_) {
    // The pending confirmation lives in input_ and the list reaches it through these two
    // callbacks, which lets toggledTakeover() clear it without knowing the list. They capture the
    // row, which owns the list.
    list_ = std::make_unique<displays::TakeoverList>(
        state_, display_,
        displays::ConfirmBinding{
            [this] { return input_.confirm; },
            [this](std::optional<std::string> id) { input_.confirm = std::move(id); }});
    listSlot_.pack_start(*list_, Gtk::PACK_SHRINK);
  } else if (f != RowForm::freeWithList && list_) {
    // The unique_ptr owns the list, not the slot, so the list leaves the slot before it is
    // destroyed.
    listSlot_.remove(*list_);
    list_.reset();
  }
  listSlot_.set_visible(list_ != nullptr);
}

void AssignRow::create() {
  // Nothing is answered: the step follows the new assignment through the state.
  state_.own(state_.screens().createScreen(display_, name_.get_text()));
}

void AssignRow::submitName() {
  if (!state_.screens().busy.get()) create();  // as its button: never while busy
}

void AssignRow::toggleTakeover() {
  input_ = toggledTakeover(input_);
  // The row does not store whether it is the last; it reads that back from the hairline, which
  // refresh() shows exactly when it is not.
  refresh(display_, !line_.get_visible());
}

}  // namespace ui::shell
