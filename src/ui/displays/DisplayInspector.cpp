#include "ui/displays/DisplayInspector.h"

#include <algorithm>

#include "app/ContainerChildren.h"
#include "ui/displays/DisplaysStyle.h"
#include "ui/displays/DisplaysText.h"
#include "ui/displays/InspectorText.h"
#include "ui/kit/FactRow.h"
#include "ui/kit/StatusTag.h"

namespace ui::displays {

using kit::AppButton;
using kit::FontWeight;
using kit::TextTone;
using Auth = app::AppState::Auth;

namespace {

// White space at both ends, as the state trims a name.
bool blank(const Glib::ustring& text) {
  return text.raw().find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

}  // namespace

DisplayInspector::DisplayInspector(app::AppState& state, const core::DisplayInfo& display)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 24), state_(state), display_(display) {
  installDisplaysStyle();
  set_border_width(20);

  // Header.
  number_ = text("", FontWeight::bold, 40, TextTone::accent);
  name_ = text("", FontWeight::semibold, 18, TextTone::primary);
  maker_ = text("", FontWeight::regular, 13, TextTone::secondary);
  auto* names = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  names->pack_start(*name_, Gtk::PACK_SHRINK);
  names->pack_start(*maker_, Gtk::PACK_SHRINK);
  names->set_valign(Gtk::ALIGN_CENTER);
  number_->set_valign(Gtk::ALIGN_BASELINE);
  identify_.set_valign(Gtk::ALIGN_CENTER);
  header_.pack_start(*number_, Gtk::PACK_SHRINK);
  header_.pack_start(*names, Gtk::PACK_EXPAND_WIDGET);
  header_.pack_start(identify_, Gtk::PACK_SHRINK);
  identify_.signal_clicked().connect([this] { state_.displays().identify(display_.key); });
  pack_start(header_, Gtk::PACK_SHRINK);

  // Without an assignment.
  unassigned_.pack_start(*Gtk::make_managed<kit::SectionHead>("QUORVEL-Bildschirm zuweisen"),
                         Gtk::PACK_SHRINK);
  takeover_ = std::make_unique<TakeoverList>(
      state, display,
      ConfirmBinding{[this] { return confirmTakeover_; },
                     [this](std::optional<std::string> id) { confirmTakeover_ = std::move(id); }});
  signedIn_.pack_start(*takeover_, Gtk::PACK_SHRINK);
  createText_ = text("", FontWeight::regular, 13, TextTone::secondary, Lines::wrap);
  signedIn_.pack_start(*createText_, Gtk::PACK_SHRINK);
  newName_.setOnSubmit([this] {
    if (!state_.screens().busy.get()) create();  // as its button: never while busy
  });
  signedIn_.pack_start(newName_, Gtk::PACK_SHRINK);
  create_.set_halign(Gtk::ALIGN_START);
  create_.signal_clicked().connect([this] { create(); });
  signedIn_.pack_start(create_, Gtk::PACK_SHRINK);
  unassigned_.pack_start(signedIn_, Gtk::PACK_SHRINK);
  signedOut_.pack_start(*text("Melden Sie sich an, um einen QUORVEL-Bildschirm einzurichten.",
                              FontWeight::regular, 13, TextTone::secondary, Lines::wrap),
                        Gtk::PACK_SHRINK);
  signIn_.set_halign(Gtk::ALIGN_START);
  signIn_.signal_clicked().connect([this] { state_.route.set(app::AppState::Route::settings); });
  signedOut_.pack_start(signIn_, Gtk::PACK_SHRINK);
  unassigned_.pack_start(signedOut_, Gtk::PACK_SHRINK);
  auto* reattachIntro =
      text("Oder bestehenden Bildschirm zuweisen", FontWeight::regular, 13, TextTone::secondary);
  reattachIntro->set_margin_top(4);
  detached_.pack_start(*reattachIntro, Gtk::PACK_SHRINK);
  detached_.pack_start(reattachRows_, Gtk::PACK_SHRINK);
  reattachMore_ = text("", FontWeight::regular, 12, TextTone::tertiary);
  detached_.pack_start(*reattachMore_, Gtk::PACK_SHRINK);
  unassigned_.pack_start(detached_, Gtk::PACK_SHRINK);
  pack_start(unassigned_, Gtk::PACK_SHRINK);

  // With an assignment.
  assigned_.pack_start(*Gtk::make_managed<kit::SectionHead>("QUORVEL-Bildschirm"),
                       Gtk::PACK_SHRINK);
  rename_.setOnSubmit([this] { saveName(); });
  rename_.signal_changed().connect([this] { updateSave(); });
  save_.signal_clicked().connect([this] { saveName(); });
  renameRow_.pack_start(rename_, Gtk::PACK_EXPAND_WIDGET);
  save_.set_valign(Gtk::ALIGN_CENTER);
  renameRow_.pack_start(save_, Gtk::PACK_SHRINK);
  assigned_.pack_start(renameRow_, Gtk::PACK_SHRINK);
  assigned_.pack_start(status_, Gtk::PACK_SHRINK);
  removedText_ = text(
      "Dieser QUORVEL-Bildschirm wurde aus Ihrem Konto entfernt. Entfernen Sie die lokale "
      "Zuordnung und erstellen Sie bei Bedarf einen neuen Bildschirm.",
      FontWeight::regular, 13, TextTone::danger, Lines::wrap);
  assigned_.pack_start(*removedText_, Gtk::PACK_SHRINK);
  toggle_.signal_clicked().connect([this] {
    if (auto a = state_.displays().assignment(display_.key))
      state_.screens().setEnabled(!a->enabled, a->deviceID);
  });
  reload_.signal_clicked().connect([this] {
    auto a = state_.displays().assignment(display_.key);
    if (!a) return;
    if (auto window = state_.players().window(a->deviceID)) window->reload("manuell");
  });
  playRow_.pack_start(toggle_, Gtk::PACK_SHRINK);
  playRow_.pack_start(reload_, Gtk::PACK_SHRINK);
  controls_.pack_start(playRow_, Gtk::PACK_SHRINK);
  controls_.pack_start(sequenceSlot_, Gtk::PACK_SHRINK);
  playbackBox_.pack_start(*text("Wiedergabemodus", FontWeight::regular, 13, TextTone::secondary),
                          Gtk::PACK_SHRINK);
  playback_ = std::make_unique<SegmentedChoice>(
      std::vector<SegmentedChoice::Option>{
          {"auto", "Automatisch"}, {"live", "Live-Wiedergabe"}, {"video", "Seitenvideo"}},
      "", [this](const std::string& mode) {
        if (auto a = state_.displays().assignment(display_.key))
          state_.screens().setPlayback(mode, a->deviceID);
      });
  playbackBox_.pack_start(*playback_, Gtk::PACK_SHRINK);
  explanation_ = text("", FontWeight::regular, 12, TextTone::tertiary, Lines::wrap);
  playbackBox_.pack_start(*explanation_, Gtk::PACK_SHRINK);
  controls_.pack_start(playbackBox_, Gtk::PACK_SHRINK);
  assigned_.pack_start(controls_, Gtk::PACK_SHRINK);
  assigned_.pack_start(move_, Gtk::PACK_SHRINK);
  removeStart_.set_halign(Gtk::ALIGN_START);
  removeStart_.signal_clicked().connect([this] {
    confirmRemove_ = true;
    updateRemoval();
  });
  removeConfirmBox_.pack_start(
      *text("QUORVEL-Bildschirm entfernen? Der Bildschirm wird aus Ihrem Konto gelöscht und das "
            "Display anschließend freigegeben.",
            FontWeight::regular, 13, TextTone::primary, Lines::wrap),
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
  pack_start(assigned_, Gtk::PACK_SHRINK);

  pack_start(facts_, Gtk::PACK_SHRINK);
  show_all();
  // Parts that `refresh` shows or hides keep that choice when the page shows everything.
  for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{
           &unassigned_, &signedIn_, &signedOut_, &assigned_, removedText_, &controls_, &save_,
           &move_, &removeStart_, &removeConfirmBox_, takeover_.get(), &detached_, reattachMore_}) {
    part->set_no_show_all(true);
  }
  refresh(display);
}

void DisplayInspector::refresh(const core::DisplayInfo& display) {
  display_ = display;
  showHeader();
  auto a = state_.displays().assignment(display_.key);
  unassigned_.set_visible(!a);
  assigned_.set_visible(a.has_value());
  if (a) {
    showAssigned(*a);
  } else {
    shownName_.reset();
    showUnassigned();
  }
  showFacts();
}

void DisplayInspector::showHeader() {
  number_->set_text(std::to_string(state_.displays().displayNumber(display_.key)));
  name_->set_text(shown(display_.name));
  maker_->set_text(manufacturerLine(display_.vendorID));
}

void DisplayInspector::showUnassigned() {
  const bool signedIn = state_.session().auth.get() == Auth::signedIn;
  signedIn_.set_visible(signedIn);
  signedOut_.set_visible(!signedIn);
  if (signedIn) {
    takeover_->refresh();
    createText_->set_text(takeover_->hasCandidates()
                              ? "Oder einen neuen QUORVEL-Bildschirm erstellen:"
                              : "Erstellen Sie für dieses Display einen QUORVEL-Bildschirm. Er "
                                "wird in der App und in Ihrem QUORVEL-Konto angezeigt.");
    const bool busy = state_.screens().busy.get();
    create_.set_label(busy ? "Bildschirm wird erstellt …" : "Bildschirm erstellen");
    create_.set_sensitive(!busy);
  }
  const auto detached = state_.screens().detachedAssignments();
  detached_.set_visible(!detached.empty());
  const std::size_t count = std::min(detached.size(), kMaxReattach);
  std::vector<ReattachLine> lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& d = detached[i];
    lines.push_back(
        {d.deviceID, "„" + shown(d.name) + "“ (zuletzt auf „" + shown(d.fingerprint.name) + "“)"});
  }
  reattach_.update(
      lines, [](const ReattachLine& line) { return line.deviceID; },
      [this](const ReattachLine& line) {
        auto button = std::make_unique<AppButton>(line.title, AppButton::Kind::secondary, true);
        button->set_halign(Gtk::ALIGN_START);
        button->signal_clicked().connect(
            [this, id = line.deviceID] { state_.screens().moveAssignment(id, display_); });
        return button;
      },
      [](Gtk::Widget& button, const ReattachLine& line) {
        static_cast<AppButton&>(button).set_label(line.title);
      });
  reattachMore_->set_visible(count < detached.size());
  if (count < detached.size()) reattachMore_->set_text(moreRows(detached.size() - count));
}

void DisplayInspector::showAssigned(const core::Assignment& a) {
  // The field takes the name when the block appears and whenever the name changes.
  if (assignedID_ != a.deviceID || shownName_ != a.name) {
    shownName_ = a.name;
    rename_.set_text(a.name);
    rename_.clearHistory();
  }
  if (assignedID_ != a.deviceID || !sequence_) {
    assignedID_ = a.deviceID;
    sequence_ = std::make_unique<SequenceView>(state_, a.deviceID);
    sequenceSlot_.pack_start(*sequence_, Gtk::PACK_SHRINK);
  }
  updateSave();

  // Status.
  app::destroyChildren(status_);
  const auto player = state_.displays().playerStatuses->of(a.deviceID);
  auto* statusRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  statusRow->set_size_request(-1, 22);
  statusRow->pack_start(*text("Wiedergabestatus", FontWeight::regular, 13, TextTone::secondary),
                        Gtk::PACK_SHRINK);
  Tag tag = statusTag(a, state_.session().isRemovedInAccount(a), player.phase);
  auto* tagLabel = Gtk::make_managed<kit::StatusTag>(tag.text, tag.tone);
  statusRow->pack_end(*tagLabel, Gtk::PACK_SHRINK);
  status_.pack_start(*statusRow, Gtk::PACK_SHRINK);
  status_.pack_start(*Gtk::make_managed<kit::FactRow>("Code", shown(a.deviceCode), true),
                     Gtk::PACK_SHRINK);
  if (auto remote = state_.session().remoteDevice(a)) {
    status_.pack_start(
        *Gtk::make_managed<kit::FactRow>("Status in QUORVEL",
                                         remote->online ? "online" : "Status noch nicht gemeldet"),
        Gtk::PACK_SHRINK);
  }
  if (player.fps) {
    status_.pack_start(*Gtk::make_managed<kit::FactRow>("Wiedergabebildrate", fpsText(*player.fps)),
                       Gtk::PACK_SHRINK);
  }
  if (player.recoveries >= 1) {
    status_.pack_start(*Gtk::make_managed<kit::FactRow>("Automatische Wiederherstellungen",
                                                        std::to_string(player.recoveries) + "-mal"),
                       Gtk::PACK_SHRINK);
  }
  if (player.phase == playback::PlayerStatus::Phase::recovering && player.lastError) {
    status_.pack_start(
        *text(shown(*player.lastError), FontWeight::regular, 12, TextTone::danger, Lines::wrap),
        Gtk::PACK_SHRINK);
  }
  status_.show_all();

  // Controls, or the note that the account no longer has the screen.
  const bool removed = state_.session().isRemovedInAccount(a);
  removedText_->set_visible(removed);
  controls_.set_visible(!removed);
  if (!removed) {
    toggle_.set_label(a.enabled ? "Wiedergabe stoppen" : "Starten");
    toggle_.setKind(a.enabled ? AppButton::Kind::secondary : AppButton::Kind::lime);
    reload_.set_sensitive(a.enabled);
    playback_->setSelection(a.playback);
    explanation_->set_text(playbackExplanation(a.playback));
  }

  // Moving to another display.
  app::destroyChildren(move_);
  const auto& displays = state_.displays().list.get();
  bool others = false;
  for (const auto& target : displays) {
    if (target.key == display_.key) continue;
    if (!others) {
      move_.pack_start(
          *text("Display-Zuordnung ändern", FontWeight::regular, 13, TextTone::secondary),
          Gtk::PACK_SHRINK);
    }
    others = true;
    auto there = state_.displays().assignment(target.key);
    auto* button = Gtk::make_managed<AppButton>(
        moveTitle(state_.displays().displayNumber(target.key), target.name,
                  there ? std::optional<std::string>(there->name) : std::nullopt),
        AppButton::Kind::secondary, true);
    button->set_halign(Gtk::ALIGN_START);
    button->signal_clicked().connect([this, id = a.deviceID, target] {
      state_.screens().moveAssignment(id, target);
      state_.displays().selectedDisplayKey.set(target.key);
    });
    move_.pack_start(*button, Gtk::PACK_SHRINK);
  }
  move_.set_visible(others);
  move_.show_all();
  updateRemoval();
}

void DisplayInspector::showFacts() {
  app::destroyChildren(facts_);
  facts_.pack_start(*Gtk::make_managed<kit::SectionHead>("Display"), Gtk::PACK_SHRINK);
  auto fact = [this](const std::string& label, const std::string& value, bool mono = false) {
    facts_.pack_start(*Gtk::make_managed<kit::FactRow>(label, value, mono), Gtk::PACK_SHRINK);
  };
  const auto& d = display_;
  fact("Auflösung", std::to_string(d.pixelWidth) + " × " + std::to_string(d.pixelHeight));
  fact("Bildwiederholrate", refreshText(d.refreshHz));
  fact("Bildschirmausrichtung", orientationText(d));
  fact("Position", positionText(d));
  fact("Anschluss", d.connection ? shown(*d.connection) : "Nicht verfügbar");
  if (d.adapter)
    fact(d.adapterIsGuess ? "Vermuteter Anschluss" : "Verbunden über", shown(*d.adapter));
  fact("Display-Kennung", d.key, true);
  if (d.isMirrored) {
    auto* warning = text(
        "Dieses Display spiegelt den Inhalt eines anderen Displays. Für unterschiedliche Inhalte "
        "deaktivieren Sie die Bildschirmsynchronisierung in den Displayeinstellungen des "
        "Systems.",
        FontWeight::regular, 12, TextTone::primary, Lines::wrap);
    warning->get_style_context()->add_class("dsp-warning");
    facts_.pack_start(*warning, Gtk::PACK_SHRINK);
  }
  facts_.show_all();
}

void DisplayInspector::updateSave() {
  const auto text = rename_.get_text();
  save_.set_visible(shownName_ && text != *shownName_ && !blank(text));
}

void DisplayInspector::updateRemoval() {
  removeStart_.set_visible(!confirmRemove_);
  removeConfirmBox_.set_visible(confirmRemove_);
  if (confirmRemove_) removeConfirmBox_.show_all();
}

void DisplayInspector::create() {
  state_.own(kit::deliver(alive_.weak(),
                          state_.screens().createScreen(display_, newName_.get_text()),
                          [](DisplayInspector& view) { view.newName_.set_text(""); }));
}

void DisplayInspector::saveName() {
  auto a = state_.displays().assignment(display_.key);
  if (!a) return;
  state_.own(state_.screens().renameScreen(a->deviceID, rename_.get_text()));
}

void DisplayInspector::remove() {
  auto a = state_.displays().assignment(display_.key);
  if (!a) return;
  state_.own(state_.screens().deleteScreen(a->deviceID));
}

}  // namespace ui::displays
