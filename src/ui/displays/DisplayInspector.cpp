/*
 * Builds the whole inspector once, with a block for a display without a screen and one for a
 * display with a screen, then fills and switches between them. `refresh` stores the display,
 * gathers facts from the state, has the card computed from them and passes it to the `show…`
 * methods, which update the widgets. User actions run the other way: they look up the current
 * assignment by `display_.key` and call the state, and the result is seen at a later `refresh`.
 * `shownName_` and `assignedID_` remember what the assigned block last showed, so that a refresh
 * doesn't overwrite typed text or rebuild the page sequence without need.
 */
#include "ui/displays/DisplayInspector.h"

#include <algorithm>
#include <initializer_list>

#include "ui/displays/DisplaysStyle.h"
#include "ui/displays/DisplaysText.h"
#include "ui/displays/InspectorText.h"
#include "ui/kit/Baselines.h"
#include "ui/kit/Text.h"

namespace ui::displays {

using kit::AppButton;
using kit::Lines;
using kit::styleText;
using kit::text;
using kit::TextTone;
using Auth = app::AppState::Auth;

namespace {

// White space at both ends, as the state trims a name.
bool blank(const Glib::ustring& text) {
  // Empty text counts as blank too. Searching the raw bytes is enough, as no byte of a multi-byte
  // UTF-8 character equals one of these ASCII characters.
  return text.raw().find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

Gtk::Label* secondaryText(const Glib::ustring& content, Lines lines = Lines::one) {
  return text(content, kit::Type::footnote, TextTone::secondary, lines);
}

}  // namespace

DisplayInspector::DisplayInspector(app::AppState& state, const core::DisplayInfo& display)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 24), state_(state), display_(display) {
  installDisplaysStyle();
  set_border_width(20);
  buildHeader();
  pack_start(header_, Gtk::PACK_SHRINK);

  unassigned_.pack_start(*Gtk::make_managed<kit::SectionHead>("QUORVEL-Bildschirm zuweisen"),
                         Gtk::PACK_SHRINK);
  buildSignedIn();
  buildSignedOut();
  buildReattach();
  pack_start(unassigned_, Gtk::PACK_SHRINK);

  assigned_.pack_start(*Gtk::make_managed<kit::SectionHead>("QUORVEL-Bildschirm"),
                       Gtk::PACK_SHRINK);
  buildRename();
  buildStatus();
  buildControls();
  buildMove();
  buildRemoval();
  pack_start(assigned_, Gtk::PACK_SHRINK);

  buildFacts();
  pack_start(facts_, Gtk::PACK_SHRINK);
  // This has to come before the loop below: `show_all` skips a widget marked no-show-all together
  // with its children, so the contents of those blocks would stay hidden even after `refresh` made
  // the block visible.
  show_all();
  // Parts that `refresh` shows or hides keep that choice when the page shows everything.
  for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{
           &unassigned_, &signedIn_, &signedOut_, &assigned_, removedText_, &controls_, &save_,
           &move_, &removeStart_, &removeConfirmBox_, takeover_.get(), &detached_, reattachMore_}) {
    part->set_no_show_all(true);
  }
  refresh(display);
}

// ---- Builders ----

// A row on the first text baseline: the number, the name above the manufacturer, a flexible
// gap (the column takes it) and the identify button.
void DisplayInspector::buildHeader() {
  number_ = kit::makeBaselineLabel();
  styleText(*number_, kit::Type::numberXLarge, TextTone::accent);
  name_ = kit::makeBaselineLabel();
  styleText(*name_, kit::Type::title3, TextTone::primary);
  maker_ = kit::makeBaselineLabel();
  styleText(*maker_, kit::Type::footnote, TextTone::secondary);
  auto* names = kit::makeBaselineColumn();
  names->attach(*name_, 0, 0);
  names->attach(*maker_, 0, 1);
  identify_ = kit::makeBaselineButton("Display identifizieren", AppButton::Kind::secondary, true);
  identify_->signal_clicked().connect([this] { state_.displays().identify(display_.key); });
  header_.set_baseline_position(Gtk::BASELINE_POSITION_TOP);
  header_.pack_start(*number_, Gtk::PACK_SHRINK);
  header_.pack_start(*names, Gtk::PACK_EXPAND_WIDGET);
  header_.pack_start(*identify_, Gtk::PACK_SHRINK);
}

void DisplayInspector::buildSignedIn() {
  // The pending takeover confirmation is kept in the inspector, and the list reads and writes it
  // through these two functions.
  takeover_ = std::make_unique<TakeoverList>(
      state_, display_,
      ConfirmBinding{[this] { return confirmTakeover_; },
                     [this](std::optional<std::string> id) { confirmTakeover_ = std::move(id); }});
  signedIn_.pack_start(*takeover_, Gtk::PACK_SHRINK);
  createText_ = secondaryText("", Lines::wrap);
  signedIn_.pack_start(*createText_, Gtk::PACK_SHRINK);
  newName_.setOnSubmit([this] {
    if (!state_.screens().busy.get()) create();  // as its button: never while busy
  });
  signedIn_.pack_start(newName_, Gtk::PACK_SHRINK);
  create_.set_halign(Gtk::ALIGN_START);
  // The click needs no busy check of its own, because `showUnassigned` makes the button
  // insensitive while the state is busy.
  create_.signal_clicked().connect([this] { create(); });
  signedIn_.pack_start(create_, Gtk::PACK_SHRINK);
  unassigned_.pack_start(signedIn_, Gtk::PACK_SHRINK);
}

void DisplayInspector::buildSignedOut() {
  signedOut_.pack_start(
      *secondaryText("Melden Sie sich an, um einen QUORVEL-Bildschirm einzurichten.", Lines::wrap),
      Gtk::PACK_SHRINK);
  signIn_.set_halign(Gtk::ALIGN_START);
  signIn_.signal_clicked().connect([this] { state_.route.set(app::AppState::Route::settings); });
  signedOut_.pack_start(signIn_, Gtk::PACK_SHRINK);
  unassigned_.pack_start(signedOut_, Gtk::PACK_SHRINK);
}

void DisplayInspector::buildReattach() {
  auto* intro = secondaryText("Oder bestehenden Bildschirm zuweisen");
  intro->set_margin_top(4);
  detached_.pack_start(*intro, Gtk::PACK_SHRINK);
  detached_.pack_start(reattachRows_, Gtk::PACK_SHRINK);
  reattachMore_ = text("", kit::Type::caption, TextTone::tertiary);
  detached_.pack_start(*reattachMore_, Gtk::PACK_SHRINK);
  unassigned_.pack_start(detached_, Gtk::PACK_SHRINK);
}

void DisplayInspector::buildRename() {
  rename_.setOnSubmit([this] { saveName(); });
  // Each edit decides anew whether the save button is shown, without waiting for a refresh.
  rename_.signal_changed().connect([this] { updateSave(); });
  save_.signal_clicked().connect([this] { saveName(); });
  renameRow_.pack_start(rename_, Gtk::PACK_EXPAND_WIDGET);
  save_.set_valign(Gtk::ALIGN_CENTER);
  renameRow_.pack_start(save_, Gtk::PACK_SHRINK);
  assigned_.pack_start(renameRow_, Gtk::PACK_SHRINK);
}

// "Wiedergabestatus" with the tag, then the card's status rows.
void DisplayInspector::buildStatus() {
  statusRow_.set_size_request(-1, 22);
  statusRow_.pack_start(*secondaryText("Wiedergabestatus"), Gtk::PACK_SHRINK);
  statusRow_.pack_end(tag_, Gtk::PACK_SHRINK);
  status_.pack_start(statusRow_, Gtk::PACK_SHRINK);
  status_.pack_start(statusRows_, Gtk::PACK_SHRINK);
  assigned_.pack_start(status_, Gtk::PACK_SHRINK);
}

// Start and stop with reload, the page sequence and the playback mode; in their place the
// note for a screen the account no longer has.
void DisplayInspector::buildControls() {
  removedText_ = text(
      "Dieser QUORVEL-Bildschirm wurde aus Ihrem Konto entfernt. Entfernen Sie die lokale "
      "Zuordnung und erstellen Sie bei Bedarf einen neuen Bildschirm.",
      kit::Type::footnote, TextTone::danger, Lines::wrap);
  assigned_.pack_start(*removedText_, Gtk::PACK_SHRINK);
  toggle_.signal_clicked().connect([this] { toggleEnabled(); });
  reload_.signal_clicked().connect([this] {
    // The assignment is looked up at the click, since the handler is connected once and the
    // display's screen can change afterwards. A screen without a player window is left alone.
    auto a = state_.displays().assignment(display_.key);
    if (!a) return;
    if (auto window = state_.players().window(a->deviceID)) window->reload("manuell");
  });
  playRow_.pack_start(toggle_, Gtk::PACK_SHRINK);
  playRow_.pack_start(reload_, Gtk::PACK_SHRINK);
  controls_.pack_start(playRow_, Gtk::PACK_SHRINK);
  controls_.pack_start(sequenceSlot_, Gtk::PACK_SHRINK);
  playbackBox_.pack_start(*secondaryText("Wiedergabemodus"), Gtk::PACK_SHRINK);
  // Starts with an empty selection; `showAssigned` sets the real mode from the assignment. The
  // first string of each pair is the value passed on to the state, the second is what the user
  // reads.
  playback_ = std::make_unique<SegmentedChoice>(
      std::vector<SegmentedChoice::Option>{
          {"auto", "Automatisch"}, {"live", "Live-Wiedergabe"}, {"video", "Seitenvideo"}},
      "", [this](const std::string& mode) {
        if (auto a = state_.displays().assignment(display_.key))
          state_.screens().setPlayback(mode, a->deviceID);
      });
  playbackBox_.pack_start(*playback_, Gtk::PACK_SHRINK);
  explanation_ = text("", kit::Type::caption, TextTone::tertiary, Lines::wrap);
  playbackBox_.pack_start(*explanation_, Gtk::PACK_SHRINK);
  controls_.pack_start(playbackBox_, Gtk::PACK_SHRINK);
  assigned_.pack_start(controls_, Gtk::PACK_SHRINK);
}

void DisplayInspector::buildMove() {
  move_.pack_start(*secondaryText("Display-Zuordnung ändern"), Gtk::PACK_SHRINK);
  move_.pack_start(moveRows_, Gtk::PACK_SHRINK);
  assigned_.pack_start(move_, Gtk::PACK_SHRINK);
}

void DisplayInspector::buildRemoval() {
  removeStart_.set_halign(Gtk::ALIGN_START);
  // Removal takes two clicks. This one just flips the flag and swaps the button for the question;
  // the deletion starts from `removeConfirm_`.
  removeStart_.signal_clicked().connect([this] {
    confirmRemove_ = true;
    updateRemoval();
  });
  removeConfirmBox_.pack_start(
      *text("QUORVEL-Bildschirm entfernen? Der Bildschirm wird aus Ihrem Konto gelöscht und das "
            "Display anschließend freigegeben.",
            kit::Type::footnote, TextTone::primary, Lines::wrap),
      Gtk::PACK_SHRINK);
  removeConfirm_.signal_clicked().connect([this] { remove(); });
  removeCancel_.signal_clicked().connect([this] {
    confirmRemove_ = false;
    updateRemoval();
  });
  removeRow_.pack_start(removeConfirm_, Gtk::PACK_SHRINK);
  removeRow_.pack_start(removeCancel_, Gtk::PACK_SHRINK);
  removeConfirmBox_.pack_start(removeRow_, Gtk::PACK_SHRINK);
  removal_.pack_start(removeStart_, Gtk::PACK_SHRINK);
  removal_.pack_start(removeConfirmBox_, Gtk::PACK_SHRINK);
  assigned_.pack_start(removal_, Gtk::PACK_SHRINK);
}

void DisplayInspector::buildFacts() {
  facts_.pack_start(*Gtk::make_managed<kit::SectionHead>("Display"), Gtk::PACK_SHRINK);
  facts_.pack_start(factRows_, Gtk::PACK_SHRINK);
}

// ---- Refresh ----

InspectorFacts DisplayInspector::cardFacts() {
  // Fills one of two sets of facts. Without an assignment the detached ones are added, for the
  // re-attach buttons, and the rest keeps its defaults. With one, the account, player and display
  // facts are read instead.
  InspectorFacts facts;
  facts.display = display_;
  facts.assignment = state_.displays().assignment(display_.key);
  if (!facts.assignment) {
    facts.detached = state_.screens().detachedAssignments();
    return facts;
  }
  const auto& a = *facts.assignment;
  facts.removedInAccount = state_.session().isRemovedInAccount(a);
  // When the session has no remote device for the assignment, `accountOnline` is left as it was
  // constructed, so unknown is not reported as offline.
  if (auto remote = state_.session().remoteDevice(a)) facts.accountOnline = remote->online;
  facts.player = state_.displays().playerStatuses->of(a.deviceID);
  // All attached displays are listed, this one included, each with the name of the screen it holds
  // or nothing if it is free.
  for (const auto& d : state_.displays().list.get()) {
    auto there = state_.displays().assignment(d.key);
    facts.displays.push_back({d.key, d.name, state_.displays().displayNumber(d.key),
                              there ? std::optional<std::string>(there->name) : std::nullopt});
  }
  return facts;
}

void DisplayInspector::refresh(const core::DisplayInfo& display) {
  // Stored first, because `cardFacts`, the header and the click handlers all read `display_`.
  display_ = display;
  const auto facts = cardFacts();
  const auto card = inspectorCard(facts);
  showHeader();
  unassigned_.set_visible(!facts.assignment);
  assigned_.set_visible(facts.assignment.has_value());
  if (facts.assignment) {
    showAssigned(*facts.assignment, card);
  } else {
    // Forgetting the name makes the rename field take it afresh when an assignment returns, even
    // one with the same ID and name. Text typed before the screen went away is then replaced.
    shownName_.reset();
    showUnassigned(card);
  }
  factRows_.update(card.facts);
}

void DisplayInspector::showHeader() {
  number_->set_text(std::to_string(state_.displays().displayNumber(display_.key)));
  name_->set_text(shown(display_.name));
  maker_->set_text(manufacturerLine(display_.vendorID));
}

void DisplayInspector::showUnassigned(const InspectorCard& card) {
  const bool signedIn = state_.session().auth.get() == Auth::signedIn;
  signedIn_.set_visible(signedIn);
  signedOut_.set_visible(!signedIn);
  if (signedIn) {
    // The list must be refreshed before `hasCandidates` is asked, as the sentence below it depends
    // on the current candidates.
    takeover_->refresh();
    createText_->set_text(takeover_->hasCandidates()
                              ? "Oder einen neuen QUORVEL-Bildschirm erstellen:"
                              : "Erstellen Sie für dieses Display einen QUORVEL-Bildschirm. Er "
                                "wird in der App und in Ihrem QUORVEL-Konto angezeigt.");
    const bool busy = state_.screens().busy.get();
    create_.set_label(busy ? "Bildschirm wird erstellt …" : "Bildschirm erstellen");
    create_.set_sensitive(!busy);
  }
  detached_.set_visible(!card.reattach.empty());
  reattach_.update(
      card.reattach, [](const ReattachLine& line) { return line.deviceID; },
      [this](const ReattachLine& line) {
        auto button = std::make_unique<AppButton>(line.title, AppButton::Kind::secondary, true);
        button->set_halign(Gtk::ALIGN_START);
        // The ID is captured by value because the line belongs to the card, which is gone by the
        // time of the click. The target is `display_` as it is then.
        button->signal_clicked().connect(
            [this, id = line.deviceID] { state_.screens().moveAssignment(id, display_); });
        return button;
      },
      [](Gtk::Widget& button, const ReattachLine& line) {
        // A new label is all an existing button needs: its handler depends on the device ID, which
        // is the row's key.
        static_cast<AppButton&>(button).set_label(line.title);
      });
  reattachMore_->set_visible(card.reattachLeftOut > 0);
  if (card.reattachLeftOut > 0) reattachMore_->set_text(moreRows(card.reattachLeftOut));
}

void DisplayInspector::showAssigned(const core::Assignment& a, const InspectorCard& card) {
  // The field takes the name when the block appears and whenever the name changes.
  if (assignedID_ != a.deviceID || shownName_ != a.name) {
    // Set before the field's text, so that an `updateSave` caused by the text change already
    // compares with the new name.
    shownName_ = a.name;
    rename_.set_text(a.name);
    rename_.clearHistory();
  }
  // This must follow the name check, which needs the old `assignedID_`. The ID is kept while the
  // display has no screen, so the same screen coming back finds its sequence view still there, and
  // another one gets a new view.
  if (assignedID_ != a.deviceID || !sequence_) {
    assignedID_ = a.deviceID;
    sequence_ = std::make_unique<SequenceView>(state_, a.deviceID);
    sequenceSlot_.pack_start(*sequence_, Gtk::PACK_SHRINK);
  }
  // Called even when the field was not touched, since the name it is compared with may have
  // changed.
  updateSave();

  tag_.set_text(card.tag.text);
  tag_.setTone(card.tag.tone);
  statusRows_.update(card.status);

  // Controls, or the note that the account no longer has the screen.
  const bool removed = state_.session().isRemovedInAccount(a);
  removedText_->set_visible(removed);
  controls_.set_visible(!removed);
  // For a removed screen the controls are hidden and their contents are left as they were.
  if (!removed) {
    toggle_.set_label(a.enabled ? "Wiedergabe stoppen" : "Starten");
    toggle_.setKind(a.enabled ? AppButton::Kind::secondary : AppButton::Kind::lime);
    reload_.set_sensitive(a.enabled);
    playback_->setSelection(a.playback);
    explanation_->set_text(playbackExplanation(a.playback));
  }
  showMoves(card);
  updateRemoval();
}

void DisplayInspector::showMoves(const InspectorCard& card) {
  move_.set_visible(!card.moves.empty());
  moves_.update(
      card.moves, [](const MoveLine& line) { return line.displayKey; },
      [this](const MoveLine& line) {
        auto button = std::make_unique<AppButton>(line.title, AppButton::Kind::secondary, true);
        button->set_halign(Gtk::ALIGN_START);
        // Captures the target's key rather than its display, so `moveTo` can check at the click
        // whether that display is still attached.
        button->signal_clicked().connect([this, key = line.displayKey] { moveTo(key); });
        return button;
      },
      [](Gtk::Widget& button, const MoveLine& line) {
        static_cast<AppButton&>(button).set_label(line.title);
      });
}

void DisplayInspector::updateSave() {
  const auto text = rename_.get_text();
  // The order matters: `shownName_` is empty until an assignment has been shown, and is tested
  // before it is dereferenced. With the name "Theke", the texts "Theke" and "  " both hide the
  // button, while "Theke 2" shows it.
  save_.set_visible(shownName_ && text != *shownName_ && !blank(text));
}

void DisplayInspector::updateRemoval() {
  removeStart_.set_visible(!confirmRemove_);
  removeConfirmBox_.set_visible(confirmRemove_);
  if (confirmRemove_) removeConfirmBox_.show_all();
}

// ---- Actions ----

void DisplayInspector::create() {
  // The state owns the work, so closing the inspector doesn't end it. The weak token lets the last
  // step clear the field if the inspector still exists and skips it otherwise.
  state_.own(kit::deliver(alive_.weak(),
                          state_.screens().createScreen(display_, newName_.get_text()),
                          [](DisplayInspector& view) { view.newName_.set_text(""); }));
}

void DisplayInspector::saveName() {
  auto a = state_.displays().assignment(display_.key);
  if (!a) return;
  // The field is not changed here; `showAssigned` gives it the name once the assignment carries
  // the new one.
  state_.own(state_.screens().renameScreen(a->deviceID, rename_.get_text()));
}

void DisplayInspector::remove() {
  auto a = state_.displays().assignment(display_.key);
  if (!a) return;
  // The state holds the deletion, so it goes on even if this inspector is replaced in the
  // meantime.
  state_.own(state_.screens().deleteScreen(a->deviceID));
}

void DisplayInspector::toggleEnabled() {
  // The new value is the opposite of the state at the click, not of what the button's label last
  // said.
  if (auto a = state_.displays().assignment(display_.key))
    state_.screens().setEnabled(!a->enabled, a->deviceID);
}

// The screen goes to the target display (the state swaps it with the target's screen), and the
// selection follows it there.
void DisplayInspector::moveTo(const std::string& displayKey) {
  auto a = state_.displays().assignment(display_.key);
  if (!a) return;
  const auto& displays = state_.displays().list.get();
  auto target = std::find_if(displays.begin(), displays.end(),
                             [&](const auto& d) { return d.key == displayKey; });
  // The target may have been unplugged since the button was made; then neither the assignment nor
  // the selection changes.
  if (target == displays.end()) return;
  // A copy, because `target` points into the state's list, which may change during the calls
  // below.
  const core::DisplayInfo chosen = *target;
  state_.screens().moveAssignment(a->deviceID, chosen);
  // Kept as the last step: a new selection can make the page replace this inspector, so no member
  // is used after it.
  state_.displays().selectedDisplayKey.set(chosen.key);
}

}  // namespace ui::displays
