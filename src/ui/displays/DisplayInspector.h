#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "core/DisplayInfo.h"
#include "ui/displays/SegmentedChoice.h"
#include "ui/displays/SequenceView.h"
#include "ui/displays/TakeoverList.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/AppField.h"
#include "ui/kit/Headings.h"
#include "ui/kit/KeyedList.h"

namespace ui::displays {

// A button that puts a detached assignment onto the inspected display.
struct ReattachLine {
  std::string deviceID;
  std::string title;
  bool operator==(const ReattachLine&) const = default;
};

// The inspector of one attached display: its number, name and manufacturer with the identify
// button; without an assignment the ways to give it a screen (take over, create, sign in,
// re-attach a detached one), with one the screen's name, status and controls (start and stop,
// reload, page sequence, playback mode, move to another display, removal); then the display's
// facts. Its input (the names typed, the open confirmations) lives as long as the inspector,
// which the page makes afresh for each display. Every change goes through the state; the work
// it starts answers it only while it exists. Main thread only; the state must outlive it.
class DisplayInspector : public Gtk::Box {
 public:
  // Detached assignments offered by a button each; the rest are counted below them.
  static constexpr std::size_t kMaxReattach = 20;

  DisplayInspector(app::AppState& state, const core::DisplayInfo& display);

  // Shows the display as the state has it now.
  void refresh(const core::DisplayInfo& display);
  const core::DisplayInfo& display() const { return display_; }

  // The actions.
  void create();
  void saveName();
  void remove();

  // Parts (tests).
  kit::AppField& newNameField() { return newName_; }
  kit::AppButton& createButton() { return create_; }
  kit::AppField& renameField() { return rename_; }
  kit::AppButton& saveButton() { return save_; }
  kit::AppButton& removeButton() { return removeStart_; }
  kit::AppButton& confirmRemoveButton() { return removeConfirm_; }
  kit::AppButton& cancelRemoveButton() { return removeCancel_; }
  bool removalConfirming() const { return confirmRemove_; }
  bool showsAssigned() const { return assigned_.get_visible(); }
  Gtk::Box& facts() { return facts_; }
  Gtk::Box& statusBlock() { return status_; }
  Gtk::Box& moveBlock() { return move_; }
  Gtk::Label& createText() { return *createText_; }
  TakeoverList* takeoverList() { return takeover_.get(); }
  SequenceView* sequence() { return sequence_.get(); }
  SegmentedChoice* playbackChoice() { return playback_.get(); }
  const kit::ListWork& reattachWork() const { return reattach_.work(); }
  std::size_t reattachCount() const { return reattach_.size(); }
  Gtk::Label& reattachMore() { return *reattachMore_; }

 private:
  void showHeader();
  void showUnassigned();
  void showAssigned(const core::Assignment& a);
  void showFacts();
  void updateSave();
  void updateRemoval();

  app::AppState& state_;
  core::DisplayInfo display_;
  std::optional<std::string> confirmTakeover_;
  bool confirmRemove_ = false;
  std::optional<std::string> shownName_;  // the assignment name the rename field last took
  std::string assignedID_;

  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label* number_;
  Gtk::Label* name_;
  Gtk::Label* maker_;
  kit::AppButton identify_{"Display identifizieren", kit::AppButton::Kind::secondary, true};

  Gtk::Box unassigned_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box signedIn_{Gtk::ORIENTATION_VERTICAL, 12};
  std::unique_ptr<TakeoverList> takeover_;
  Gtk::Label* createText_;
  kit::AppField newName_{"z. B. Theke links"};
  kit::AppButton create_{"Bildschirm erstellen", kit::AppButton::Kind::lime};
  Gtk::Box signedOut_{Gtk::ORIENTATION_VERTICAL, 12};
  kit::AppButton signIn_{"Anmelden", kit::AppButton::Kind::lime};
  Gtk::Box detached_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box reattachRows_{Gtk::ORIENTATION_VERTICAL, 12};
  kit::KeyedList<std::string, ReattachLine> reattach_{reattachRows_};
  Gtk::Label* reattachMore_;

  Gtk::Box assigned_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box renameRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  kit::AppField rename_{"Bildschirmname"};
  kit::AppButton save_{"Sichern", kit::AppButton::Kind::primary};
  Gtk::Box status_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label* removedText_;
  Gtk::Box controls_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box playRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  kit::AppButton toggle_{"Wiedergabe stoppen", kit::AppButton::Kind::secondary};
  kit::AppButton reload_{"Neu laden", kit::AppButton::Kind::secondary};
  Gtk::Box sequenceSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<SequenceView> sequence_;
  Gtk::Box playbackBox_{Gtk::ORIENTATION_VERTICAL, 6};
  std::unique_ptr<SegmentedChoice> playback_;
  Gtk::Label* explanation_;
  Gtk::Box move_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box removal_{Gtk::ORIENTATION_VERTICAL, 8};
  kit::AppButton removeStart_{"QUORVEL-Bildschirm entfernen", kit::AppButton::Kind::danger, true};
  Gtk::Box removeConfirmBox_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box removeRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  kit::AppButton removeConfirm_{"Entfernen", kit::AppButton::Kind::danger};
  kit::AppButton removeCancel_{"Abbrechen", kit::AppButton::Kind::secondary};

  Gtk::Box facts_{Gtk::ORIENTATION_VERTICAL, 4};
  kit::AliveToken<DisplayInspector> alive_{this};  // last
};

}  // namespace ui::displays
