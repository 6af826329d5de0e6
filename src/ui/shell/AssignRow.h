#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "core/DisplayInfo.h"
#include "ui/displays/TakeoverList.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/AppField.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/StatusTag.h"
#include "ui/shell/AssignText.h"

namespace ui::shell {

// One display in the wizard's assignment step: its number, name and pixel size, then while it
// is free a name field with "Bildschirm erstellen" and, while the account has screens to take
// over, "Vorhandenen übernehmen", which opens the take-over list below the row; once it has a
// screen, the screen's name and code with "Zugewiesen". The typed name and the list's state
// live as long as the row, which the step keeps while its display stays attached. Follows the
// state through `refresh`, which the step calls. Main thread only; the state must outlive it.
class AssignRow : public Gtk::Box {
 public:
  static constexpr int kFactsWidth = 190;

  AssignRow(app::AppState& state, const core::DisplayInfo& display);

  // Shows the display as the state has it now; `last` hides the hairline below.
  void refresh(const core::DisplayInfo& display, bool last);

  // The actions: "Bildschirm erstellen", Return in the name field, "Vorhandenen übernehmen".
  void create();
  void submitName();
  void toggleTakeover();

  // Parts and state (tests).
  const core::DisplayInfo& display() const { return display_; }
  RowForm form() const;
  const RowInput& input() const { return input_; }
  kit::AppField& nameField() { return name_; }
  kit::AppButton& createButton() { return create_; }
  kit::AppButton& takeoverButton() { return takeover_; }
  displays::TakeoverList* takeoverList() { return list_.get(); }
  Gtk::Label& numberLabel() { return *number_; }
  Gtk::Widget& facts() { return facts_; }
  Gtk::Label& screenName() { return *screenName_; }
  Gtk::Label& screenCode() { return *screenCode_; }
  Gtk::Widget& freeControls() { return free_; }
  Gtk::Widget& assignedControls() { return assigned_; }
  Gtk::Widget& hairline() { return line_; }

 private:
  app::AppState& state_;
  core::DisplayInfo display_;
  RowInput input_;

  Gtk::Box stack_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label* number_;
  Gtk::Box facts_{Gtk::ORIENTATION_VERTICAL, 1};
  Gtk::Label* displayName_;
  Gtk::Label* pixels_;
  Gtk::Box free_{Gtk::ORIENTATION_HORIZONTAL, 12};
  kit::AppField name_{"Name des Bildschirms, z. B. Theke links"};
  kit::AppButton create_{"Bildschirm erstellen", kit::AppButton::Kind::primary};
  kit::AppButton takeover_{"Vorhandenen übernehmen", kit::AppButton::Kind::quiet};
  Gtk::Box assigned_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label* screenName_;
  Gtk::Label* screenCode_;
  kit::StatusTag tag_{"Zugewiesen", kit::StatusTag::Tone::online};
  Gtk::Box listSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<displays::TakeoverList> list_;
  kit::Hairline line_;
};

}  // namespace ui::shell
