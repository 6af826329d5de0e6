/*
 * Shows the attached displays and the docking hardware as two lists that are rebuilt
 * independently, each by its own helper when its source in the state changes. The rescan button
 * changes no widget itself: it hands the state a task that refreshes the hardware, then the
 * displays, and the lists follow from there. The display rows and the dock texts are owned by this
 * object, so each update takes the old ones out of their container before putting new ones in.
 */
#include "ui/shell/HardwareStep.h"

#include "diagnostics/HardwareProbe.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/Headings.h"
#include "ui/kit/Text.h"
#include "ui/shell/WizardParts.h"
#include "ui/shell/WizardText.h"

namespace ui::shell {

using kit::Lines;
using kit::TextTone;

namespace {

// Takes the state instead of the step, because the state owns the task and may still be running it
// after the page is gone.
async::Task<void> rescan(app::AppState& state) {
  co_await state.displays().refreshHardware();
  state.displays().refreshDisplays();
}

// A display's row: its number in a 28 px box, its name line and the wrapping detail line.
std::unique_ptr<Gtk::Widget> makeRow(app::AppState& state, const core::DisplayInfo& display) {
  // The caller owns the row; everything inside is managed and goes with it.
  auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->set_border_width(14);
  auto* number = kit::text(std::to_string(state.displays().displayNumber(display.key)),
                           kit::Type::number, TextTone::accent);
  number->set_size_request(28, -1);
  number->set_valign(Gtk::ALIGN_START);
  auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  lines->pack_start(*kit::text(wizard::displayTitle(display), kit::Type::headline,
                               TextTone::primary, Lines::wrap),
                    Gtk::PACK_SHRINK);
  lines->pack_start(*kit::text(wizard::displayDetail(display), kit::Type::footnote,
                               TextTone::secondary, Lines::wrap),
                    Gtk::PACK_SHRINK);
  lines->set_valign(Gtk::ALIGN_START);
  row->pack_start(*number, Gtk::PACK_SHRINK);
  row->pack_start(*lines, Gtk::PACK_EXPAND_WIDGET);
  return row;
}

}  // namespace

HardwareStep::HardwareStep(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20),
      state_(state),
      rescan_("Erneut nach Displays suchen", kit::AppButton::Kind::secondary),
      displaysRebuild_([this] { updateDisplays(); }),
      docksRebuild_([this] { updateDocks(); }) {
  pack_start(*makeStepHeader("Hardwareerkennung",
                             "Diese Displays sind aktuell mit Ihrem Rechner verbunden.", rescan_),
             Gtk::PACK_SHRINK);
  // Unguarded: a second press while a scan runs starts a second one, which does no harm.
  rescan_.signal_clicked().connect([this] { state_.own(rescan(state_)); });

  auto* lists = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 20);
  lists->pack_start(card_, Gtk::PACK_SHRINK);
  docks_.pack_start(*Gtk::make_managed<kit::SectionHead>("Dockingstationen und Adapter"),
                    Gtk::PACK_SHRINK);
  lists->pack_start(docks_, Gtk::PACK_SHRINK);
  pack_start(*lists, Gtk::PACK_SHRINK);

  displaysRebuild_.follow(state_.displays().list);
  docksRebuild_.follow(state_.displays().hardware);
  updateDisplays();
  updateDocks();
}

void HardwareStep::updateDisplays() {
  for (auto& row : rows_) card_.remove(*row);
  rows_.clear();
  const auto& shown = state_.displays().list.get();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    rows_.push_back(makeRow(state_, shown[i]));
    // Hairlines sit in the same vector, so its indexes are not display indexes: two displays with
    // a line between them make three entries.
    if (wizard::hairlineAfter(shown, i)) rows_.push_back(std::make_unique<kit::Hairline>());
  }
  for (auto& row : rows_) {
    card_.pack_start(*row, Gtk::PACK_SHRINK);
    row->show_all();
  }
}

void HardwareStep::updateDocks() {
  if (dockBody_) docks_.remove(*dockBody_);
  // Replacing the box destroys the old one with its labels; the section's head is packed in
  // `docks_` itself and stays.
  dockBody_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  const auto& snapshot = state_.displays().hardware.get();
  // Packs into the current `dockBody_`, so it may be used only after the new box is in place.
  auto add = [this](const std::string& content, kit::Type type, TextTone tone) {
    auto* label = kit::text(content, type, tone, Lines::wrap);
    dockBody_->pack_start(*label, Gtk::PACK_SHRINK);
  };
  if (!snapshot) {
    add("Hardware wird erkannt …", kit::Type::body, TextTone::secondary);
  } else {
    add(wizard::dockList(*snapshot), kit::Type::body, TextTone::primary);
    if (auto note = wizard::displayLinkNote(diagnostics::displayLinkAgent(snapshot))) {
      add(note->text, kit::Type::footnote, note->warning ? TextTone::warning : TextTone::secondary);
    }
  }
  docks_.pack_start(*dockBody_, Gtk::PACK_SHRINK);
  // New widgets start hidden, so a rebuild after the page is on screen must show its own.
  dockBody_->show_all();
}

}  // namespace ui::shell
