/*
 * Switches the wizard's first page between a sign-in form and an account card as the session
 * changes. The title stays in the stack while update() exchanges the widget below it, and it does
 * so only if the signed-in state differs from the one last shown. Moving on to the next step is
 * not done here; this view only displays the session and can end it.
 */
#include "ui/shell/SignInStep.h"

#include "ui/kit/Headings.h"
#include "ui/kit/Text.h"
#include "ui/shell/WizardText.h"

namespace ui::shell {

using Auth = app::AppState::Auth;

SignInStep::SignInStep(app::AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      state_(state),
      signOut_("Abmelden", kit::AppButton::Kind::secondary, true),
      rebuild_([this] { update(); }) {
  set_size_request(-1, kMinHeight);
  set_hexpand(true);
  stack_.set_valign(Gtk::ALIGN_CENTER);
  stack_.set_vexpand(true);
  stack_.pack_start(*Gtk::make_managed<kit::PageTitle>(
                        "Anmelden", Glib::ustring("Melden Sie sich mit Ihrem bestehenden "
                                                  "QUORVEL-Konto an.")),
                    Gtk::PACK_SHRINK);

  // The account's e-mail stays on one line, cut at its end.
  kit::setTone(line_, kit::TextTone::primary);
  kit::setFont(line_, kit::Type::headline);
  line_.set_xalign(0);
  line_.set_single_line_mode(true);
  line_.set_ellipsize(Pango::ELLIPSIZE_END);
  line_.set_valign(Gtk::ALIGN_CENTER);
  signOut_.set_valign(Gtk::ALIGN_CENTER);
  panelRow_.pack_start(line_, Gtk::PACK_EXPAND_WIDGET);
  panelRow_.pack_end(signOut_, Gtk::PACK_SHRINK);
  panel_.pack_start(panelRow_, Gtk::PACK_SHRINK);
  signOut_.signal_clicked().connect([this] { state_.session().signOut(); });

  bin_.add(stack_);
  bin_.set_vexpand(true);
  pack_start(bin_, Gtk::PACK_EXPAND_WIDGET);

  // The e-mail belongs to the tenant, which is published apart from auth, so both are followed.
  rebuild_.follow(state_.session().auth);
  rebuild_.follow(state_.session().tenant);
  update();
}

void SignInStep::update() {
  signedIn_ = state_.session().auth.get() == Auth::signedIn;
  // Empty before the first run and so unequal to either value, which makes the constructor's call
  // fill the stack.
  if (shownSignedIn_ != signedIn_) {
    shownSignedIn_ = signedIn_;
    if (login_) stack_.remove(*login_);
    login_.reset();
    // The card is a member that is reused, and on the first run it has no parent yet. The form, by
    // contrast, is removed and destroyed.
    if (panel_.get_parent()) stack_.remove(panel_);
    if (signedIn_) {
      stack_.pack_start(panel_, Gtk::PACK_SHRINK);
    } else {
      // A new form for each sign-out: nothing typed before survives it.
      login_ = std::make_unique<LoginForm>(state_);
      login_->set_margin_top(8);
      stack_.pack_start(*login_, Gtk::PACK_SHRINK);
    }
    stack_.show_all();
  }
  // Outside the check above, so a tenant that arrives after the sign-in still updates the line.
  const auto& tenant = state_.session().tenant.get();
  line_.set_text(wizard::signedInLine(tenant ? std::optional(tenant->email) : std::nullopt));
}

}  // namespace ui::shell
