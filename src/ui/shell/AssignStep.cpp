/*
 * Shows the assignment step and matches its rows to the attached displays. A change in any source
 * that rebuild_ follows leads to update(), which works out the bulk button anew and lets rows_
 * create or refresh AssignRow widgets by display key. createAll() hands the displays that are free
 * at that moment to creation_, which is shared and can outlive the step.
 */
#include "ui/shell/AssignStep.h"

#include "ui/kit/Text.h"
#include "ui/shell/AssignText.h"
#include "ui/shell/WizardSteps.h"

namespace ui::shell {

using kit::Lines;
using kit::TextTone;

AssignStep::AssignStep(app::AppState& state, std::shared_ptr<BulkCreation> bulk)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20),
      state_(state),
      creation_(std::move(bulk)),
      title_("QUORVEL-Player zuweisen",
             Glib::ustring("Weisen Sie jedem Display einen eigenen QUORVEL-Bildschirm zu.")),
      bulk_("", kit::AppButton::Kind::secondary),
      rebuild_([this] { update(); }) {
  bulk_.set_valign(Gtk::ALIGN_START);
  bulk_.signal_clicked().connect([this] { createAll(); });
  head_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  head_.pack_end(bulk_, Gtk::PACK_SHRINK);
  pack_start(head_, Gtk::PACK_SHRINK);
  pack_start(card_, Gtk::PACK_SHRINK);
  pack_start(*kit::text("Die Inhalte wählen Sie anschließend in der Hauptansicht oder in "
                        "QUORVEL aus. Displays ohne Zuordnung bleiben für andere Aufgaben "
                        "verfügbar.",
                        kit::Type::footnote, TextTone::secondary, Lines::wrap),
             Gtk::PACK_SHRINK);
  show_all();
  // Set after show_all(), so the button's contents are shown while the button itself follows
  // update() alone.
  bulk_.set_no_show_all(true);

  rebuild_.follow(state_.displays().list);
  rebuild_.follow(state_.config);
  rebuild_.follow(state_.screens().busy);
  rebuild_.follow(state_.session().remoteDevices);
  update();
}

void AssignStep::update() {
  const auto& displays = state_.displays().list.get();
  const bool busy = state_.screens().busy.get();
  const auto title =
      bulkTitle(int(freeDisplays(displays, state_.config->assignments).size()), busy);
  bulk_.set_visible(title.has_value());
  if (title) bulk_.set_label(*title);
  bulk_.set_sensitive(!busy);

  // back() needs a non-empty list, hence the test. The last row is recognised by its key, because
  // the callbacks below get a display but no position.
  const std::string lastKey = displays.empty() ? "" : displays.back().key;
  rows_.update(
      displays, [](const core::DisplayInfo& d) { return d.key; },
      [this, &lastKey](const core::DisplayInfo& d) {
        auto row = std::make_unique<AssignRow>(state_, d);
        // The constructor has drawn the row as a last one; this call gives it the right hairline.
        row->refresh(d, d.key == lastKey);
        return row;
      },
      [&lastKey](Gtk::Widget& row, const core::DisplayInfo& d) {
        // The cast holds because the rows in rows_ are the AssignRow objects made by the callback
        // above.
        static_cast<AssignRow&>(row).refresh(d, d.key == lastKey);
      });
}

void AssignStep::createAll() {
  // The button is insensitive while busy, but this method is public and can be called without it.
  if (state_.screens().busy.get()) return;
  creation_->start(freeDisplays(state_.displays().list.get(), state_.config->assignments));
}

std::unique_ptr<Gtk::Widget> makeAssignStep(app::AppState& state,
                                            const std::shared_ptr<BulkCreation>& bulk) {
  return std::make_unique<AssignStep>(state, bulk);
}

}  // namespace ui::shell
