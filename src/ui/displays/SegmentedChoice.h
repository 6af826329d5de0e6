#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>

namespace ui::displays {

// A row of mutually exclusive text options sharing the width equally, each 24 high on the
// control colour; the selected one filled light with dark text. A click calls `onSelect` with
// the option's value (also for the selected one) and changes nothing itself: the owner passes
// the selection in again. A label too long for its cell shrinks to 80 % before it is cut. Main
// thread only.
class SegmentedChoice : public Gtk::Box {
 public:
  using Option = std::pair<std::string, std::string>;  // value, label

  SegmentedChoice(std::vector<Option> options, const std::string& selection,
                  std::function<void(const std::string&)> onSelect);

  void setSelection(const std::string& selection);
  // The option shown selected, none when the selection matches no option.
  std::optional<std::size_t> selected() const { return selected_; }
  Gtk::Button& segment(std::size_t index) { return *buttons_.at(index); }

 private:
  std::vector<Option> options_;
  std::vector<Gtk::Button*> buttons_;
  std::optional<std::size_t> selected_;
  std::function<void(const std::string&)> onSelect_;
};

}  // namespace ui::displays
