#pragma once

#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "ui/shell/WizardFlow.h"

namespace ui::shell {

// The numbered box of one indicator row: 22 × 22, corners of 4, its fill, a 1 px outline
// inside its edge and the number centred, in the colours of its style. Main thread only.
class StepNumber : public Gtk::DrawingArea {
 public:
  static constexpr int kSize = 22;
  explicit StepNumber(int number);
  void setStyle(const wizard::RowStyle& style);
  const wizard::RowStyle& style() const { return style_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string number_;
  wizard::RowStyle style_;
};

// The wizard's step indicator: one 36 px row per title with its number box and its title,
// drawn as current, done or to come against the step shown. Not interactive. Main thread only.
class StepIndicator : public Gtk::Box {
 public:
  static constexpr int kRowHeight = 36;

  explicit StepIndicator(const std::vector<std::string>& titles);
  // Draws every row against `step`.
  void setStep(int step);

  // The rows' parts (tests).
  struct Row {
    Gtk::Box* box = nullptr;
    StepNumber* number = nullptr;
    Gtk::Label* title = nullptr;
  };
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
};

}  // namespace ui::shell
