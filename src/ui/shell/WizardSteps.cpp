/*
 * Supplies the wizard's later steps and finish buttons as empty boxes; each call ignores its
 * arguments and gives the caller ownership of a new one.
 */
#include "ui/shell/WizardSteps.h"

#include <gtkmm/box.h>

#include "ui/shell/BulkCreation.h"

namespace ui::shell {

std::unique_ptr<Gtk::Widget> makeAssignStep(app::AppState&, const std::shared_ptr<BulkCreation>&) {
  return std::make_unique<Gtk::Box>();
}

std::unique_ptr<Gtk::Widget> makeUnattendedStep(app::AppState&) {
  return std::make_unique<Gtk::Box>();
}

std::unique_ptr<Gtk::Widget> makeFinishStep(app::AppState&) { return std::make_unique<Gtk::Box>(); }

std::unique_ptr<Gtk::Widget> makeFinishButtons(app::AppState&) {
  return std::make_unique<Gtk::Box>();
}

}  // namespace ui::shell
