/*
 * Shows the step held in the application state and turns clicks into changes of that step. back(),
 * next() and session changes only publish a new step number; rebuild() then compares it with
 * shownStep_ and replaces content and footer if they differ. The rules for moving between steps
 * come from the wizard functions, which get the current step, auth value and display count. The
 * bulk creation is shared with the assign step, so it is not bound to that step's widget.
 */
#include "ui/shell/SetupWizard.h"

#include "ui/kit/Images.h"
#include "ui/kit/Text.h"
#include "ui/shell/BulkCreation.h"
#include "ui/shell/HardwareStep.h"
#include "ui/shell/IdentifyStep.h"
#include "ui/shell/SignInStep.h"
#include "ui/shell/WizardFlow.h"
#include "ui/shell/WizardSteps.h"

namespace ui::shell {

SetupWizard::SetupWizard(app::AppState& state, std::vector<std::string> titles)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      state_(state),
      titles_(std::move(titles)),
      bulk_(std::make_shared<BulkCreation>(state)),
      indicator_(titles_),
      lastAuth_(state.session().auth.get()),
      rebuild_([this] { rebuild(); }) {
  // The step column: 24 px of padding, 20 more at the top.
  sidebar_.get_style_context()->add_class("kit-sidebar");
  sidebar_.set_size_request(kSidebarWidth, -1);
  // An explicit false keeps a child's wish to expand from spreading to the sidebar, so extra width
  // goes to the content column.
  sidebar_.set_hexpand(false);
  auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  lines->set_margin_start(24);
  lines->set_margin_end(24);
  lines->set_margin_bottom(24);
  lines->set_margin_top(44);
  auto* logo = kit::makePicture(kit::Picture::logo, 20);
  logo->set_halign(Gtk::ALIGN_START);
  logo->set_margin_bottom(4);
  lines->pack_start(*logo, Gtk::PACK_SHRINK);
  auto* product = kit::text("QUORVEL Vistaro", kit::Type::bodyMedium, kit::TextTone::secondary);
  product->set_margin_bottom(32);
  lines->pack_start(*product, Gtk::PACK_SHRINK);
  lines->pack_start(indicator_, Gtk::PACK_SHRINK);
  sidebar_.pack_start(*lines, Gtk::PACK_EXPAND_WIDGET);

  // The content column: the step scrolls (its bar always shown) above the footer.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_overlay_scrolling(false);
  scroller_.set_vexpand(true);
  body_.set_margin_start(32);
  body_.set_margin_end(32);
  body_.set_margin_bottom(32);
  body_.set_margin_top(44);
  scroller_.add(body_);
  footer_.set_margin_start(32);
  footer_.set_margin_end(32);
  footer_.set_size_request(-1, kFooterHeight);
  column_.set_hexpand(true);
  column_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  column_.pack_start(footer_, Gtk::PACK_SHRINK);

  pack_start(sidebar_, Gtk::PACK_SHRINK);
  pack_start(divider_, Gtk::PACK_SHRINK);
  pack_start(column_, Gtk::PACK_EXPAND_WIDGET);

  // Only a real change of the session moves the step: the state announces equal values too.
  subscriptions_.push_back(state_.session().auth.subscribe([this](const app::AppState::Auth& now) {
    if (now == lastAuth_) return;
    lastAuth_ = now;
    const int step = state_.wizardStep.get();
    if (int moved = wizard::authChanged(step, now); moved != step) state_.wizardStep.set(moved);
  }));
  // The finish buttons show whether a PIN is stored and whether screens are assigned.
  auto footerFollows = [this](const auto&) {
    footerStale_ = true;
    rebuild_.soon();
  };
  subscriptions_.push_back(state_.kiosk().pinStored.subscribe(footerFollows));
  subscriptions_.push_back(state_.config.subscribe(footerFollows));
  rebuild_.follow(state_.wizardStep);
  rebuild_.follow(state_.session().auth);
  rebuild_.follow(state_.displays().list);

  // Done before the first build, so a session that is already signed in does not get a sign-in
  // step that is thrown away at once.
  syncWithAuth();
  rebuild();
}

SetupWizard::~SetupWizard() = default;

// The step lives in the state and can have been set while the wizard was off screen, so it is
// matched with the session each time the wizard is mapped.
void SetupWizard::on_map() {
  Gtk::Box::on_map();
  syncWithAuth();
}

void SetupWizard::syncWithAuth() {
  const int step = state_.wizardStep.get();
  if (int synced = wizard::syncStepWithAuth(step, state_.session().auth.get()); synced != step) {
    state_.wizardStep.set(synced);
  }
}

void SetupWizard::back() { state_.wizardStep.set(wizard::back(state_.wizardStep.get())); }

void SetupWizard::next() {
  const int step = state_.wizardStep.get();
  // Both checks are repeated here because next() is public and can be called without the button,
  // whose sensitivity is only a display of the same rule.
  if (finishStep(step)) return;
  if (!wizard::canAdvance(step, state_.session().auth.get(), state_.displays().list->size()))
    return;
  state_.wizardStep.set(wizard::next(step));
}

bool SetupWizard::finishStep(int step) const {
  // The number of titles decides which step is last, while buildStep() chooses content by the step
  // constants, so the title list has to match the steps.
  return wizard::isFinishStep(step, int(titles_.size()));
}

void SetupWizard::rebuild() {
  const int step = state_.wizardStep.get();
  // shownStep_ is empty at first, so the first run builds everything. With an unchanged step the
  // content stays, and with it whatever the user has entered there.
  if (step != shownStep_) {
    shownStep_ = step;
    indicator_.setStep(step);
    buildStep(step);
    buildFooter(step);
  } else if (footerStale_ && finishStep(step)) {
    buildFooter(step);
  }
  footerStale_ = false;
  // Null on the finish step. Elsewhere this runs on each rebuild, so "Weiter" follows a sign-in or
  // a newly found display without a new footer.
  if (next_)
    next_->set_sensitive(
        wizard::canAdvance(step, state_.session().auth.get(), state_.displays().list->size()));
}

void SetupWizard::buildStep(int step) {
  // The old step is taken out of the box while it still exists, then freed before its successor is
  // made.
  if (step_) body_.remove(*step_);
  step_.reset();
  switch (step) {
    case wizard::kSignIn:
      step_ = std::make_unique<SignInStep>(state_);
      break;
    case wizard::kHardware:
      step_ = std::make_unique<HardwareStep>(state_);
      break;
    case wizard::kIdentify:
      step_ = std::make_unique<IdentifyStep>(state_);
      break;
    case wizard::kAssign:
      step_ = makeAssignStep(state_, bulk_);
      break;
    case wizard::kUnattended:
      step_ = makeUnattendedStep(state_);
      break;
    // A step number without a case above gets the finish content.
    default:
      step_ = makeFinishStep(state_);
      break;
  }
  body_.pack_start(*step_, Gtk::PACK_SHRINK);
  step_->show_all();
  // A new step starts at its top.
  scroller_.get_vadjustment()->set_value(0);
}

void SetupWizard::buildFooter(int step) {
  // The casts give the list one element type, since back_ and next_ hold buttons and finish_ a
  // plain widget. Any of them can be null, as a footer has either "Weiter" or the finish buttons
  // and not always "Zurück".
  for (Gtk::Widget* part : {static_cast<Gtk::Widget*>(back_.get()),
                            static_cast<Gtk::Widget*>(next_.get()), finish_.get()}) {
    if (part) footer_.remove(*part);
  }
  back_.reset();
  next_.reset();
  finish_.reset();
  if (wizard::showsBack(step)) {
    back_ = std::make_unique<kit::AppButton>("Zurück", kit::AppButton::Kind::secondary);
    back_->signal_clicked().connect([this] { back(); });
    back_->set_valign(Gtk::ALIGN_CENTER);
    footer_.pack_start(*back_, Gtk::PACK_SHRINK);
  }
  if (finishStep(step)) {
    finish_ = makeFinishButtons(state_);
    finish_->set_valign(Gtk::ALIGN_CENTER);
    footer_.pack_end(*finish_, Gtk::PACK_SHRINK);
  } else {
    next_ = std::make_unique<kit::AppButton>("Weiter", kit::AppButton::Kind::lime);
    next_->signal_clicked().connect([this] { next(); });
    next_->set_valign(Gtk::ALIGN_CENTER);
    footer_.pack_end(*next_, Gtk::PACK_SHRINK);
  }
  footer_.show_all();
}

}  // namespace ui::shell
