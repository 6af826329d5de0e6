/*
 * Makes one button per option and keeps buttons and options in the same order, so one index
 * addresses both. A click only reports the option's value; the highlight moves when the owner
 * answers with `setSelection`, which restyles the whole row.
 */
#include "ui/displays/SegmentedChoice.h"

#include "ui/displays/DisplaysStyle.h"
#include "ui/displays/TakeoverText.h"
#include "ui/kit/Layout.h"
#include "ui/kit/Text.h"

namespace ui::displays {

SegmentedChoice::SegmentedChoice(std::vector<Option> options, const std::string& selection,
                                 std::function<void(const std::string&)> onSelect)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2),
      options_(std::move(options)),
      onSelect_(std::move(onSelect)) {
  installDisplaysStyle();
  set_homogeneous(true);
  get_style_context()->add_class("dsp-segments");
  for (const auto& [value, label] : options_) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->get_style_context()->add_class("dsp-segment");
    button->set_relief(Gtk::RELIEF_NONE);
    button->set_focus_on_click(false);
    auto* text = Gtk::make_managed<kit::ShrinkLabel>(label, 0.8);
    kit::setType(*text, kit::Type::bodyMedium);
    button->add(*text);
    // The handler holds its own copy of the value. With an empty callback a click does nothing.
    button->signal_clicked().connect([this, value = value] {
      if (onSelect_) onSelect_(value);
    });
    pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
    buttons_.push_back(button);
  }
  // After the loop, because it goes through the finished buttons.
  setSelection(selection);
}

void SegmentedChoice::setSelection(const std::string& selection) {
  std::vector<std::string> values;
  for (const auto& option : options_) values.push_back(option.first);
  selected_ = selectedSegment(values, selection);
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    auto context = buttons_[i]->get_style_context();
    // An empty `selected_` equals no index, so a selection that matches no option clears the
    // highlight from every button.
    if (selected_ == i) {
      context->add_class("dsp-selected");
    } else {
      context->remove_class("dsp-selected");
    }
  }
}

}  // namespace ui::displays
