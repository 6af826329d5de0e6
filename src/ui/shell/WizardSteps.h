#pragma once

#include <memory>

#include <gtkmm/widget.h>

#include "app/AppState.h"

namespace ui::shell {

class BulkCreation;

// The later steps of the setup wizard (screen assignment, unattended operation, finish) and
// the finish buttons that stand in the footer in place of "Weiter" on the last step. The wizard
// builds each afresh when the step changes. `bulk` is the wizard's creation of screens for all
// free displays at once: it outlives the step that started it. Main thread only.
std::unique_ptr<Gtk::Widget> makeAssignStep(app::AppState& state,
                                            const std::shared_ptr<BulkCreation>& bulk);
std::unique_ptr<Gtk::Widget> makeUnattendedStep(app::AppState& state);
std::unique_ptr<Gtk::Widget> makeFinishStep(app::AppState& state);
std::unique_ptr<Gtk::Widget> makeFinishButtons(app::AppState& state);

}  // namespace ui::shell
