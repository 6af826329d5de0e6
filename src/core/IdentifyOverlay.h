#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/Clock.h"
#include "async/Timer.h"
#include "core/DisplayInfo.h"
#include "platform/x11/Screens.h"

namespace core {

// Shows a numbered card in the middle of displays for a while, so the user sees which physical
// display is which. The card windows are made by the `CardMaker` the owner hands in (the
// windows live in the user interface). Main thread only.
class IdentifyOverlay {
 public:
  struct Entry {
    int number = 0;  // the display's 1-based place in the display list
    DisplayInfo info;
    platform::x11::Screen screen;
  };

  // One card window on screen; destroying it closes the window.
  class Card {
   public:
    virtual ~Card() = default;
  };
  using CardMaker = std::function<std::unique_ptr<Card>(const Entry&)>;

  explicit IdentifyOverlay(CardMaker makeCard);

  // Closes the cards shown now, opens one card per entry and closes them after `duration`.
  void show(const std::vector<Entry>& entries, async::Duration duration);
  // Closes every card at once and drops the pending removal.
  void dismiss();

  std::size_t shownCount() const { return windows_.size(); }

 private:
  CardMaker makeCard_;
  std::vector<std::unique_ptr<Card>> windows_;
  async::WorkItem hide_;
};

// The card's last line: "3840 × 2160 · 60 Hz", the refresh rate rounded half away from zero.
std::string identifyModeText(const DisplayInfo& info);

}  // namespace core
