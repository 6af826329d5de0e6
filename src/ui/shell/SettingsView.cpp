/*
 * Builds the settings page once and afterwards only refreshes it from the application state. User
 * actions go to the state or its session; the published fields then trigger update() through
 * rebuild_, which writes the new values into the existing widgets. Only the account section
 * changes its structure, when the session enters or leaves the signed-in state. The page-video and
 * kiosk sections are views of their own that get the same state.
 */
#include "ui/shell/SettingsView.h"

#include "platform/BuildConfig.h"
#include "ui/kit/Headings.h"
#include "ui/kit/Labels.h"
#include "ui/kit/Panel.h"
#include "ui/kit/Text.h"
#include "ui/shell/SettingsText.h"

namespace ui::shell {

using Auth = app::AppState::Auth;

SettingsView::SettingsView(app::AppState& state, BrowserSignIn::Opener open)
    : state_(state),
      open_(std::move(open)),
      signOut_("Abmelden", kit::AppButton::Kind::secondary),
      autostart_(makeSwitch("Bei der Anmeldung am System automatisch starten",
                            "Nach der Anmeldung am Rechner stellt QUORVEL Vistaro alle "
                            "gespeicherten Player-Fenster und Display-Zuordnungen automatisch "
                            "wieder her.")),
      pageVideos_(std::make_unique<PageVideoSettings>(state, state.pageVideos())),
      kiosk_(std::make_unique<KioskSettings>(state)),
      wizard_("Einrichtungsassistent öffnen", kit::AppButton::Kind::secondary),
      rebuild_([this] { update(); }) {
  // Without horizontal scrolling the content has to fit the window's width, which is why the long
  // texts below wrap or are cut with an ellipsis.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_overlay_scrolling(false);  // the scroll bar stays visible
  get_style_context()->add_class("kit-background");

  // Account: the signed-in row; the hint and the form are made while nobody is signed in.
  auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  kit::setTone(name_, kit::TextTone::primary);
  kit::setType(name_, kit::Type::headlineBold);
  kit::setTone(email_, kit::TextTone::secondary);
  kit::setType(email_, kit::Type::footnote);
  for (Gtk::Label* label : {&name_, &email_}) {
    label->set_xalign(0);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    lines->pack_start(*label, Gtk::PACK_SHRINK);
  }
  lines->set_valign(Gtk::ALIGN_CENTER);
  signOut_.set_valign(Gtk::ALIGN_CENTER);
  accountRow_.pack_start(*lines, Gtk::PACK_EXPAND_WIDGET);
  accountRow_.pack_end(signOut_, Gtk::PACK_SHRINK);
  // Nothing on the page changes here; the account section is swapped when the session publishes
  // its new auth value.
  signOut_.signal_clicked().connect([this] { state_.session().signOut(); });
  kit::setTone(hint_, kit::TextTone::secondary);
  kit::setType(hint_, kit::Type::footnote);
  hint_.set_xalign(0);
  hint_.set_line_wrap(true);
  // With wrapping on, a limit of one character keeps the label's natural width small, so the text
  // fills the width it is given instead of widening the page.
  hint_.set_max_width_chars(1);

  // The state takes ownership of the started work, so its life is not tied to this page.
  autostart_->signalToggled().connect([this](bool on) { state_.own(state_.setAutostart(on)); });

  auto* wizardText = kit::makeLabel(
      "Führen Sie den Einrichtungsassistenten erneut aus. Bestehende Bildschirmzuordnungen "
      "bleiben erhalten.",
      kit::TextTone::secondary);
  kit::setType(*wizardText, kit::Type::footnote);
  wizardText->set_max_width_chars(1);
  wizard_.set_valign(Gtk::ALIGN_CENTER);
  wizardRow_.pack_start(*wizardText, Gtk::PACK_EXPAND_WIDGET);
  wizardRow_.pack_end(wizard_, Gtk::PACK_SHRINK);
  // The root view then shows the wizard; assignments, session and kiosk stay as they are.
  wizard_.signal_clicked().connect([this] { state_.setSetupDone(false); });

  // The qualifier is needed: inside the class, the member versionLine() hides the free function of
  // the same name.
  version_.set_text(shell::versionLine(platform::build::kVersion, state_.serverBase()));
  version_.set_xalign(0);
  kit::setTone(version_, kit::TextTone::tertiary);
  kit::setType(version_, kit::Type::caption);

  column_.set_border_width(24);
  column_.pack_start(*Gtk::make_managed<kit::PageTitle>("Einstellungen"), Gtk::PACK_SHRINK);
  column_.pack_start(section("Konto", account_), Gtk::PACK_SHRINK);
  column_.pack_start(section("Allgemein", *autostart_), Gtk::PACK_SHRINK);
  column_.pack_start(section("Seitenvideos", *pageVideos_), Gtk::PACK_SHRINK);
  column_.pack_start(section("3D-Modelle", modelSlot_), Gtk::PACK_SHRINK);
  column_.pack_start(section("Kiosk-Modus", *kiosk_), Gtk::PACK_SHRINK);
  column_.pack_start(section("Einrichtungsassistent", wizardRow_), Gtk::PACK_SHRINK);
  column_.pack_start(version_, Gtk::PACK_SHRINK);
  bin_.add(column_);
  add(bin_);

  // update() reads these four fields, so a further field read there has to be followed here as
  // well. rebuild_ is the last member and is therefore destroyed first, before the widgets that
  // update() touches.
  rebuild_.follow(state_.session().auth);
  rebuild_.follow(state_.session().tenant);
  rebuild_.follow(state_.config);
  rebuild_.follow(state_.autostartOn);
  update();
  // Set after the first update(), because that run must still see false to let the initial sign-in
  // form take the keyboard focus.
  built_ = true;
}

// The box, heading and panel are managed, so the returned box must be packed into a container that
// then owns it. The content is only placed inside the panel; widgets that are members of this
// class stay owned by it.
Gtk::Box& SettingsView::section(const Glib::ustring& title, Gtk::Widget& content) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  box->pack_start(*Gtk::make_managed<kit::SectionHead>(title), Gtk::PACK_SHRINK);
  auto* panel = Gtk::make_managed<kit::Panel>(16);
  panel->pack_start(content, Gtk::PACK_SHRINK);
  box->pack_start(*panel, Gtk::PACK_SHRINK);
  return *box;
}

void SettingsView::update() {
  const Auth auth = state_.session().auth.get();
  const bool signedIn = auth == Auth::signedIn;
  // signedInShown_ starts empty, which differs from both true and false, so the first run fills
  // the section. Later a change between two states that are not signed in, such as to expired,
  // keeps the form and what was typed; only the hint's text changes.
  if (signedInShown_ != signedIn) {
    signedInShown_ = signedIn;
    // The children leave the box before login_ is freed. The row and the hint are members, so they
    // survive removal and can be packed again.
    for (Gtk::Widget* child : account_.get_children()) account_.remove(*child);
    login_.reset();
    if (signedIn) {
      account_.pack_start(accountRow_, Gtk::PACK_SHRINK);
    } else {
      // A new form for each sign-out: nothing typed before survives it. Only a form that comes
      // with the page takes the keyboard; one that a sign-out brings leaves the page in place.
      login_ = std::make_unique<LoginForm>(state_, open_);
      login_->focusWhenShown(!built_);
      account_.pack_start(hint_, Gtk::PACK_SHRINK);
      account_.pack_start(*login_, Gtk::PACK_SHRINK);
    }
    account_.show_all();
  }
  // These texts are set on every run, outside the check above, because the tenant and the config
  // can change while the signed-in state stays the same.
  const auto& tenant = state_.session().tenant.get();
  const auto& stored = state_.config->accountEmail;
  // A missing tenant, a missing name and an empty name all lead to the general text.
  name_.set_text(tenant && tenant->name && !tenant->name->empty() ? *tenant->name
                                                                  : "Angemeldetes QUORVEL-Konto");
  // Until the tenant is known, the e-mail stored in the config stands in, or an empty text if
  // there is none.
  email_.set_text(tenant ? tenant->email : stored.value_or(""));
  hint_.set_text(auth == Auth::expired
                     ? "Ihre Sitzung ist abgelaufen. Die Wiedergabe läuft weiter. Melden Sie sich "
                       "erneut an, um Einstellungen zu verwalten."
                     : "Melden Sie sich mit Ihrem QUORVEL-Konto an.");
  // The published value decides what the switch shows, so a click that did not change the state is
  // undone at the next run.
  autostart_->setActive(state_.autostartOn.get());
}

}  // namespace ui::shell
