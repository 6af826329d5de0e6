#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/AppState.h"
#include "core/DisplayInfo.h"
#include "ui/displays/CardRows.h"
#include "ui/displays/InspectorCard.h"
#include "ui/displays/SegmentedChoice.h"
#include "ui/displays/SequenceView.h"
#include "ui/displays/TakeoverList.h"
#include "ui/kit/Alive.h"
#include "ui/kit/AppButton.h"
#include "ui/kit/AppField.h"
#include "ui/kit/Headings.h"
#include "ui/kit/KeyedList.h"
#include "ui/kit/StatusTag.h"

namespace ui::displays {

// The inspector of one attached display: its number, name and manufacturer on one baseline
// with the identify button; without an assignment the ways to give it a screen (take over,
// create, sign in, re-attach a detached one), with one the screen's name, status and controls
// (start and stop, reload, page sequence, playback mode, move to another display, removal);
// then the display's facts. What the rows say comes from the inspector's card (a plain value);
// a refresh updates the rows in place and makes or drops only rows that come or go. Its input
// (the names typed, the open confirmations) lives as long as the inspector, which the page
// makes afresh for each display. Every change goes through the state; the work it starts
// answers it only while it exists. Main thread only; the state must outlive it.
class DisplayInspector : public Gtk::Box {
 public:
  // Detached assignments offered by a button each; the rest are counted below them.
  static constexpr std::size_t kMaxReattach = InspectorCard::kMaxReattach;

  DisplayInspector(app::AppState& state, const core::DisplayInfo& display);

  // Shows the display as the state has it now.
  void refresh(const core::DisplayInfo& display);
  const core::DisplayInfo& display() const { return display_; }

  // The actions.
  void create();
  void saveName();
  void remove();
  void toggleEnabled();
  void moveTo(const std::string& displayKey);

  // Parts (tests).
  Gtk::Label& numberLabel() { return *number_; }
  Gtk::Label& nameLabel() { return *name_; }
  Gtk::Button& identifyButton() { return *identify_; }
  kit::AppField& newNameField() { return newName_; }
  kit::AppButton& createButton() { return create_; }
  kit::AppField& renameField() { return rename_; }
  kit::AppButton& saveButton() { return save_; }
  kit::AppButton& toggleButton() { return toggle_; }
  kit::AppButton& removeButton() { return removeStart_; }
  kit::AppButton& confirmRemoveButton() { return removeConfirm_; }
  kit::AppButton& cancelRemoveButton() { return removeCancel_; }
  bool removalConfirming() const { return confirmRemove_; }
  bool showsAssigned() const { return assigned_.get_visible(); }
  Gtk::Box& facts() { return facts_; }
  Gtk::Box& statusBlock() { return status_; }
  Gtk::Box& moveBlock() { return move_; }
  const CardRows& statusRows() const { return statusRows_; }
  const CardRows& factRows() const { return factRows_; }
  Gtk::Widget* moveButton(const std::string& displayKey) const { return moves_.row(displayKey); }
  const kit::ListWork& moveWork() const { return moves_.work(); }
  Gtk::Label& createText() { return *createText_; }
  TakeoverList* takeoverList() { return takeover_.get(); }
  SequenceView* sequence() { return sequence_.get(); }
  SegmentedChoice* playbackChoice() { return playback_.get(); }
  const kit::ListWork& reattachWork() const { return reattach_.work(); }
  std::size_t reattachCount() const { return reattach_.size(); }
  Gtk::Label& reattachMore() { return *reattachMore_; }

 private:
  // Each builder makes one block once; `refresh` fills them.
  void buildHeader();
  void buildSignedIn();
  void buildSignedOut();
  void buildReattach();
  void buildRename();
  void buildStatus();
  void buildControls();
  void buildMove();
  void buildRemoval();
  void buildFacts();

  // What the card is made from, read from the state.
  InspectorFacts cardFacts();
  void showHeader();
  void showUnassigned(const InspectorCard& card);
  void showAssigned(const core::Assignment& a, const InspectorCard& card);
  void showMoves(const InspectorCard& card);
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
  Gtk::Button* identify_;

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
  Gtk::Box statusRow_{Gtk::ORIENTATION_HORIZONTAL, 0};
  kit::StatusTag tag_{"", kit::StatusTag::Tone::neutral};
  CardRows statusRows_;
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
  Gtk::Box moveRows_{Gtk::ORIENTATION_VERTICAL, 6};
  kit::KeyedList<std::string, MoveLine> moves_{moveRows_};
  Gtk::Box removal_{Gtk::ORIENTATION_VERTICAL, 8};
  kit::AppButton removeStart_{"QUORVEL-Bildschirm entfernen", kit::AppButton::Kind::danger, true};
  Gtk::Box removeConfirmBox_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box removeRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  kit::AppButton removeConfirm_{"Entfernen", kit::AppButton::Kind::danger};
  kit::AppButton removeCancel_{"Abbrechen", kit::AppButton::Kind::secondary};

  Gtk::Box facts_{Gtk::ORIENTATION_VERTICAL, 4};
  CardRows factRows_;
  kit::AliveToken<DisplayInspector> alive_{this};  // last
};

}  // namespace ui::displays
