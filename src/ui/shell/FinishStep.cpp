/*
 * Builds the wizard's last page and its footer buttons as two separate widgets that share nothing
 * but the application state. Each registers its sources with a rebuild helper, then runs its own
 * `update` once for the first fill; later changes come in through the same `update`, which reads
 * everything afresh from the state. The buttons act on the state alone: marking the setup done is
 * what ends the wizard, and the kiosk start follows it.
 */
#include "ui/shell/FinishStep.h"

#include "app/ContainerChildren.h"
#include "ui/displays/DisplaysText.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/Text.h"
#include "ui/shell/FinishText.h"
#include "ui/shell/WizardSteps.h"
#include "ui/shell/WizardText.h"

namespace ui::shell {

using displays::shown;
using kit::Lines;
using kit::text;
using kit::TextTone;

FinishStep::FinishStep(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20),
      state_(state),
      title_("Einrichtung abschließen", Glib::ustring("")),
      rebuild_([this] { update(); }) {
  pack_start(title_, Gtk::PACK_SHRINK);
  pack_start(card_, Gtk::PACK_SHRINK);
  pack_start(*text("QUORVEL Vistaro überwacht die Wiedergabe, stellt Player bei Störungen wieder "
                   "her und erkennt zuvor zugewiesene Displays nach dem erneuten Anschließen. Die "
                   "Verwaltung erreichen Sie über die Leiste des Desktops.",
                   kit::Type::footnote, TextTone::secondary, Lines::wrap),
             Gtk::PACK_SHRINK);
  show_all();
  // The sources followed here are the ones `update` reads; a value shown there but not followed
  // would go stale on the page.
  rebuild_.follow(state_.displays().list);
  rebuild_.follow(state_.config);
  rebuild_.follow(state_.autostartOn);
  rebuild_.follow(state_.kiosk().pinStored);
  update();
}

void FinishStep::update() {
  // The count comes from the saved configuration, the rows below from the attached displays, so
  // the two can differ: with three assignments and two displays attached the summary says 3 above
  // two rows.
  summary().set_text(setupSummary(state_.config->assignments.size(), state_.autostartOn.get(),
                                  state_.kiosk().pinStored.get()));
  // Without this, each change would append another full set of rows below the old one.
  app::destroyChildren(card_);
  const auto& displays = state_.displays().list.get();
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const auto& d = displays[i];
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    row->set_margin_start(14);
    row->set_margin_end(14);
    row->set_size_request(-1, 40);
    auto* number = text(std::to_string(state_.displays().displayNumber(d.key)), kit::Type::title2,
                        TextTone::accent);
    number->set_size_request(26, -1);
    row->pack_start(*number, Gtk::PACK_SHRINK);
    row->pack_start(*text(shown(d.name), kit::Type::bodyMedium, TextTone::primary),
                    Gtk::PACK_EXPAND_WIDGET);
    const auto a = state_.displays().assignment(d.key);
    auto* screen = a ? text(shown(a->name), kit::Type::body, TextTone::primary)
                     : text("frei", kit::Type::body, TextTone::tertiary);
    screen->set_xalign(1);
    row->pack_end(*screen, Gtk::PACK_SHRINK);
    for (Gtk::Widget* part : row->get_children()) part->set_valign(Gtk::ALIGN_CENTER);
    card_.pack_start(*row, Gtk::PACK_SHRINK);
    if (wizard::hairlineAfter(displays, i))
      card_.pack_start(*Gtk::make_managed<kit::Hairline>(), Gtk::PACK_SHRINK);
  }
  card_.show_all();
}

FinishButtons::FinishButtons(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), state_(state), rebuild_([this] { update(); }) {
  finish_.set_valign(Gtk::ALIGN_CENTER);
  kiosk_.set_valign(Gtk::ALIGN_CENTER);
  finish_.signal_clicked().connect([this] { finish(); });
  kiosk_.signal_clicked().connect([this] { finishAndStartKiosk(); });
  pack_start(finish_, Gtk::PACK_SHRINK);
  pack_start(kiosk_, Gtk::PACK_SHRINK);
  show_all();
  // Set after `show_all`, which would otherwise pass over the button and leave its label hidden;
  // from here on a parent's `show_all` leaves the choice to `update`.
  kiosk_.set_no_show_all(true);
  rebuild_.follow(state_.kiosk().pinStored);
  rebuild_.follow(state_.config);
  update();
}

void FinishButtons::update() {
  const auto plan =
      finishButtons(state_.kiosk().pinStored.get(), !state_.config->assignments.empty());
  finish_.setKind(plan.finishKind);
  kiosk_.set_visible(plan.kioskShown);
}

void FinishButtons::finish() { state_.setSetupDone(true); }

void FinishButtons::finishAndStartKiosk() {
  // The state, not this widget, carries it on: the root view replaces the wizard, these buttons
  // with it, as soon as the setup is done.
  app::AppState& state = state_;
  // This may already destroy the object, so from here on the code uses just the local reference.
  state.setSetupDone(true);
  state.own(state.kiosk().start());
}

std::unique_ptr<Gtk::Widget> makeFinishStep(app::AppState& state) {
  return std::make_unique<FinishStep>(state);
}

std::unique_ptr<Gtk::Widget> makeFinishButtons(app::AppState& state) {
  return std::make_unique<FinishButtons>(state);
}

}  // namespace ui::shell
