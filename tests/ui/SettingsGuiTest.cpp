// The sign-in form, the settings page, the kiosk settings and the PIN prompt on a real
// application state against the fake server, drawn in themed windows and probed by pixels.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "ViewProbes.h"
#include "app/AppFixture.h"
#include "platform/BuildConfig.h"
#include "support/ResponsivenessProbe.h"
#include "support/Screenshot.h"
#include "support/SilentSecrets.h"
#include "support/ViewTheme.h"
#include "ui/kit/Theme.h"
#include "ui/shell/BrowserSignIn.h"
#include "ui/shell/KioskSettings.h"
#include "ui/shell/LoginForm.h"
#include "ui/shell/RootView.h"
#include "ui/shell/SettingsView.h"
#include "ui/shell/UnlockView.h"

namespace {

using namespace std::chrono_literals;
using app::AppState;
using Auth = AppState::Auth;
using testsupport::colourAt;
using testsupport::near;
using testsupport::pumpUntil;
using testsupport::Rgb;
using ui::shell::BrowserSignIn;

class SettingsGui : public testsupport::AppFixture {
 protected:
  static void SetUpTestSuite() { testsupport::startViewTests(VISTARO_SOURCE_DIR); }
  ~SettingsGui() override {
    window.remove();
    view.reset();
  }

  template <class View, class... Args>
  View& show(Args&&... args) {
    auto made = std::make_unique<View>(std::forward<Args>(args)...);
    View& v = *made;
    view = std::move(made);
    window.set_name("main-window");
    window.set_default_size(900, 700);
    window.add(*view);
    EXPECT_TRUE(testsupport::showAndWait(window));
    return v;
  }

  // A browser that keeps the addresses it was asked to open (or fails with `browserError`).
  BrowserSignIn::Opener browser() {
    return [this](std::string uri) -> async::Task<std::optional<std::string>> {
      browsed.push_back(uri);
      co_return browserError;
    };
  }
  // The state that the last opened address carries.
  std::string browsedState() {
    auto at = browsed.back().find("state=");
    auto end = browsed.back().find('&', at);
    return browsed.back().substr(at + 6, end - at - 6);
  }

  Gtk::Window window;
  std::unique_ptr<Gtk::Widget> view;
  std::vector<std::string> browsed;
  std::optional<std::string> browserError;
};

TEST_F(SettingsGui, TheSignInFormWithPasswordAndBrowser) {
  auto config = core::AppConfig{};
  config.accountEmail = "gespeichert@quorvel.test";
  saveConfig(config);
  auto& s = started();
  ASSERT_EQ(s.session().auth.get(), Auth::signedOut);
  auto& form = show<ui::shell::LoginForm>(s, browser());

  // Prefilled once from the configuration; a typed address is never overwritten.
  EXPECT_EQ(form.email().get_text(), "gespeichert@quorvel.test");
  form.email().set_text("x");
  form.prefillEmail();
  EXPECT_EQ(form.email().get_text(), "x");
  EXPECT_FALSE(form.signInButton().is_sensitive());
  form.submit();
  EXPECT_FALSE(form.working());
  form.password().set_text(" ");  // blanks count as filled
  EXPECT_TRUE(form.signInButton().is_sensitive());

  // Apple's button is white with black text, Google's dark; the form is at most 400 wide.
  EXPECT_LE(form.fields().get_allocated_width(), ui::shell::LoginForm::kMaxWidth);
  EXPECT_EQ(form.appleButton().get_allocated_height(), 38);
  EXPECT_EQ(form.googleButton().get_allocated_height(), 38);
  auto white = colourAt(form.appleButton(), 6, 19, {255, 255, 255});
  EXPECT_TRUE(near(white, {255, 255, 255})) << white.r << "," << white.g << "," << white.b;
  auto dark = colourAt(form.googleButton(), 6, 19, {26, 26, 26});
  EXPECT_TRUE(near(dark, {26, 26, 26})) << dark.r << "," << dark.g << "," << dark.b;

  // A refused password keeps both fields and shows the server's message.
  form.email().set_text("demo@quorvel.test");
  form.password().set_text("falsch");
  form.submit();
  EXPECT_TRUE(form.working());
  EXPECT_EQ(form.signInButton().get_label(), "Anmeldung läuft …");
  EXPECT_FALSE(form.signInButton().is_sensitive());
  EXPECT_TRUE(form.googleButton().is_sensitive());
  ASSERT_TRUE(pumpUntil([&] { return !form.working(); }));
  ASSERT_TRUE(form.error().has_value());
  EXPECT_EQ(form.password().get_text(), "falsch");
  EXPECT_EQ(form.email().get_text(), "demo@quorvel.test");

  // The browser: the waiting panel in place of the fields, the address on the server's origin.
  form.googleButton().clicked();
  EXPECT_FALSE(form.error().has_value());
  ASSERT_TRUE(pumpUntil([&] { return form.waitingPanel().get_mapped(); }));
  EXPECT_FALSE(form.fields().get_visible());
  ASSERT_EQ(browsed.size(), 1u);
  EXPECT_EQ(
      browsed[0].rfind(server.base() + "/login.html?desktop=quorvel-vt%3A%2F%2Fauth&state=", 0), 0u)
      << browsed[0];
  EXPECT_NE(browsed[0].find("&provider=google"), std::string::npos);

  // Callbacks with another state or none (any program can call the scheme): ignored, the
  // first one logged without its text; the sign-in waits on for its own.
  const std::string foreign = "Anmeldung im Browser: Rückruf einer fremden Sitzung ignoriert";
  for (const char* callback : {"quorvel-vt://auth?state=fremd&token=a.b.c", "quorvel-vt://auth",
                               "quorvel-vt://auth?token=a.b.c"}) {
    BrowserSignIn::deliver(callback);
    EXPECT_TRUE(form.waiting()) << callback;
    EXPECT_FALSE(form.error().has_value()) << callback;
  }
  EXPECT_EQ(logged(foreign), 1);
  EXPECT_EQ(logged("fremd&"), 0);
  // Its own state with a token that is none: the fields come back with the message.
  BrowserSignIn::deliver("quorvel-vt://auth?state=" + browsedState() + "&token=a.b");
  EXPECT_FALSE(form.waiting());
  EXPECT_EQ(form.error(),
            "Die Anmeldung gehört nicht zur laufenden Sitzung. Bitte erneut versuchen.");
  EXPECT_EQ(s.session().auth.get(), Auth::signedOut);

  // "Abbrechen": the fields at once, no error, and the late callback goes nowhere.
  form.appleButton().clicked();
  auto cancelled = browsedState();
  EXPECT_NE(browsed.back().find("&provider=apple"), std::string::npos);
  form.cancelButton().clicked();
  EXPECT_FALSE(form.waiting());
  EXPECT_FALSE(form.error().has_value());
  BrowserSignIn::deliver("quorvel-vt://auth?state=" + cancelled + "&token=a.b.c");
  EXPECT_FALSE(form.error().has_value());

  // A browser that cannot be opened.
  browserError = "kein Browser";
  form.appleButton().clicked();
  ASSERT_TRUE(pumpUntil([&] { return !form.waiting(); }));
  EXPECT_EQ(form.error(), "Das Anmeldefenster des Browsers ließ sich nicht öffnen.");
  browserError.reset();

  // The right state with a token the server knows signs in; the form stores nothing itself.
  server.account().token = "kopf.inhalt.signatur";
  form.googleButton().clicked();
  BrowserSignIn::deliver("quorvel-vt://auth?state=fremd&token=kopf.inhalt.signatur");
  EXPECT_TRUE(form.waiting());
  BrowserSignIn::deliver("quorvel-vt://auth?state=" + browsedState() +
                         "&token=kopf.inhalt.signatur");
  ASSERT_TRUE(pumpUntil([&] { return s.session().auth.get() == Auth::signedIn; }));
  EXPECT_FALSE(form.error().has_value());
  EXPECT_EQ(form.password().get_text(), "falsch");
  EXPECT_EQ(logged("kopf.inhalt.signatur"), 0);
  EXPECT_EQ(logged("state="), 0);

  // A password sign-in that succeeds empties the password.
  form.password().set_text("demo");
  server.account().token = "demo-token";
  form.submit();
  ASSERT_TRUE(pumpUntil([&] { return !form.working(); }));
  EXPECT_FALSE(form.error().has_value());
  EXPECT_EQ(form.password().get_text(), "");
}

TEST_F(SettingsGui, TheSettingsPage) {
  // No render flag stored: page videos off; the tenant without a name.
  server.account().tenant.erase("name");
  auto& s = started();
  ASSERT_EQ(run(s.session().signIn("demo@quorvel.test", "demo")), std::nullopt);
  auto& page = show<ui::shell::SettingsView>(s, browser());
  EXPECT_EQ(page.loginForm(), nullptr);
  EXPECT_EQ(page.accountName().get_text(), "Angemeldetes QUORVEL-Konto");
  EXPECT_EQ(page.accountEmail().get_text(), "demo@quorvel.test");
  EXPECT_EQ(page.versionLine().get_text(),
            std::string("QUORVEL Vistaro ") + platform::build::kVersion + " · 127.0.0.1");
  EXPECT_TRUE(page.modelSlot().get_children().empty());

  auto& videos = page.pageVideos();
  EXPECT_FALSE(videos.videosSwitch().active());
  EXPECT_FALSE(videos.fourKSwitch().get_visible());
  EXPECT_FALSE(videos.batterySwitch().get_visible());
  EXPECT_FALSE(videos.statusRow().get_visible());
  // The column keeps to the leading 760 (plus its padding) of a wider window.
  int x = 0;
  int y = 0;
  videos.translate_coordinates(page, 0, 0, x, y);
  EXPECT_LE(x + videos.get_allocated_width(), ui::shell::SettingsView::kMaxWidth);

  // On: 4K on and battery off as absent flags read, and the service's status.
  videos.videosSwitch().toggle();
  EXPECT_EQ(s.config->renderVideos, true);
  ASSERT_TRUE(pumpUntil([&] { return videos.statusRow().get_mapped(); }));
  EXPECT_TRUE(videos.fourKSwitch().active());
  EXPECT_FALSE(videos.batterySwitch().active());
  EXPECT_TRUE(videos.fourKSwitch().get_mapped());
  s.pageVideos().activeCount.set(2);
  s.pageVideos().phase.set(pagevideo::PageVideoService::Phase::rendering(42, 1440));
  ASSERT_TRUE(pumpUntil([&] {
    return videos.statusTag().get_text() == "Berechnet 1440p-Video – 42 % (2 zugleich)";
  }));
  EXPECT_FALSE(videos.lastDone().get_visible());
  s.pageVideos().lastDone.set(pagevideo::PageVideoService::Done{async::WallTime{}, 2160, 59.9});
  ASSERT_TRUE(pumpUntil([&] { return videos.lastDone().get_mapped(); }));
  EXPECT_NE(videos.lastDone().get_text().find("· 4K · 59 s"), std::string::npos);
  // Off again: hidden, the stored choices kept.
  videos.fourKSwitch().toggle();
  videos.videosSwitch().toggle();
  ASSERT_TRUE(pumpUntil([&] { return !videos.statusRow().get_visible(); }));
  EXPECT_FALSE(videos.fourKSwitch().get_visible());
  EXPECT_EQ(s.config->render4K, false);

  // Autostart through the state; a refusal shows the real state and the notice.
  page.autostartSwitch().toggle();
  ASSERT_TRUE(pumpUntil([&] { return autostart && s.autostartOn.get(); }));
  autostartError = "Zugriff verweigert";
  page.autostartSwitch().toggle();
  ASSERT_TRUE(pumpUntil([&] { return s.notice.get().has_value(); }));
  EXPECT_EQ(s.notice.get(), "Autostart konnte nicht geändert werden: Zugriff verweigert");
  ASSERT_TRUE(pumpUntil([&] { return page.autostartSwitch().active(); }));

  // The wizard again: only the setup flag changes.
  auto assignments = s.config->assignments;
  page.wizardButton().clicked();
  EXPECT_FALSE(s.config->setupDone);
  EXPECT_EQ(s.config->assignments, assignments);
  EXPECT_EQ(s.session().auth.get(), Auth::signedIn);

  // Signed out: the hint and the form; expired: the long hint.
  page.signOutButton().clicked();
  ASSERT_TRUE(pumpUntil([&] { return page.loginForm() != nullptr; }));
  EXPECT_EQ(page.accountHint().get_text(), "Melden Sie sich mit Ihrem QUORVEL-Konto an.");
  s.session().auth.set(Auth::expired);
  ASSERT_TRUE(pumpUntil([&] {
    return page.accountHint().get_text() ==
           "Ihre Sitzung ist abgelaufen. Die Wiedergabe läuft weiter. Melden Sie sich erneut an, "
           "um Einstellungen zu verwalten.";
  }));
  ASSERT_NE(page.loginForm(), nullptr);
  EXPECT_TRUE(pumpUntil([&] { return page.loginForm()->get_mapped(); }));
}

TEST_F(SettingsGui, TheKioskSettingsStoreThePinOrSayWhyNot) {
  auto& s = started();
  ASSERT_FALSE(s.kiosk().pinStored.get());
  auto& kiosk = show<ui::shell::KioskSettings>(s);
  ASSERT_TRUE(pumpUntil([&] { return kiosk.entryRow().get_mapped(); }));
  EXPECT_FALSE(kiosk.statusRow().get_visible());
  EXPECT_FALSE(kiosk.error().has_value());
  EXPECT_EQ(kiosk.pinField().get_allocated_width(), 300);
  EXPECT_EQ(kiosk.repeatField().get_allocated_width(), 220);

  // Too short: the button stays off; Return in the confirmation says why.
  kiosk.pinField().set_text("123");
  EXPECT_FALSE(kiosk.saveButton().is_sensitive());
  kiosk.savePIN();
  EXPECT_EQ(kiosk.error(), "Die PIN muss mindestens 4 Zeichen enthalten.");

  // A keyring that refuses the save: the entries stay, with the reason; nothing is announced.
  kiosk.pinField().set_text("ÄÖÜß");
  kiosk.repeatField().set_text("ÄÖÜß");
  EXPECT_TRUE(kiosk.saveButton().is_sensitive());
  int announced = 0;
  auto subscription = s.kiosk().pinStored.subscribe([&](bool) { ++announced; });
  secrets->failWith(1);
  kiosk.savePIN();
  ASSERT_TRUE(pumpUntil([&] { return !kiosk.saving(); }));
  EXPECT_EQ(kiosk.error(), "Die Verwaltungs-PIN konnte nicht gespeichert werden.");
  EXPECT_FALSE(kiosk.pinSet());
  EXPECT_EQ(kiosk.pinField().get_text(), "ÄÖÜß");
  EXPECT_EQ(announced, 0);

  // Stored: the status row, the state knows and the unlock takes it.
  secrets->failWith(std::nullopt);
  kiosk.savePIN();
  ASSERT_TRUE(pumpUntil([&] { return kiosk.statusRow().get_mapped(); }));
  EXPECT_FALSE(kiosk.entryRow().get_mapped());
  EXPECT_EQ(kiosk.pinField().get_text(), "");
  EXPECT_TRUE(s.kiosk().pinStored.get());
  EXPECT_EQ(announced, 1);
  EXPECT_TRUE(run(core::verifyAdminPIN(keychain, "ÄÖÜß")));
  auto tag = colourAt(kiosk.statusTag(), 2, 9, {200, 250, 54});
  EXPECT_TRUE(near(tag, {200, 250, 54})) << tag.r << "," << tag.g << "," << tag.b;

  // Changing: the entries again; case-only differences do not match.
  kiosk.changeButton().clicked();
  ASSERT_TRUE(pumpUntil([&] { return kiosk.entryRow().get_mapped(); }));
  kiosk.pinField().set_text("Kiosk");
  kiosk.repeatField().set_text("kiosk");
  kiosk.savePIN();
  EXPECT_EQ(kiosk.error(), "Die PIN-Eingaben stimmen nicht überein.");
  // Matching entries replace the PIN and return to the status row.
  kiosk.repeatField().set_text("Kiosk");
  kiosk.savePIN();
  ASSERT_TRUE(pumpUntil([&] { return kiosk.statusRow().get_mapped(); }));
  EXPECT_FALSE(kiosk.entryRow().get_mapped());
  EXPECT_FALSE(kiosk.error().has_value());
  EXPECT_TRUE(run(core::verifyAdminPIN(keychain, "Kiosk")));

  // A new block starts from the state's knowledge: the status row.
  ui::shell::KioskSettings again(s);
  EXPECT_TRUE(again.pinSet());
}

TEST_F(SettingsGui, ThePinPromptCountsBlocksAndCancels) {
  core::AppConfig config;
  config.setupDone = true;
  config.kioskEnabled = true;
  auto d = testsupport::display("A", "Eingang", 0, 0);
  present = {d};
  config.assignments = {testsupport::assignmentFor(d, "dev-1", "EING4NG", "Eingang")};
  saveConfig(config);
  storePIN("4711");
  auto& s = started();
  run(s.kiosk().start());
  ASSERT_TRUE(s.kiosk().active.get());
  s.kiosk().showUnlock.set(true);
  auto made = ui::shell::makeUnlockView(s);
  auto* prompt = dynamic_cast<ui::shell::UnlockView*>(made.get());
  ASSERT_NE(prompt, nullptr);
  view = std::move(made);
  window.set_name("unlock-panel");
  window.add(*view);
  ASSERT_TRUE(testsupport::showAndWait(window));
  // Exactly 360 wide, its padding included.
  int minimum = 0;
  int natural = 0;
  prompt->get_preferred_width(minimum, natural);
  EXPECT_EQ(minimum, ui::shell::UnlockView::kWidth);
  EXPECT_EQ(natural, ui::shell::UnlockView::kWidth);
  auto border = colourAt(*prompt, 0, 40, {46, 47, 49});
  EXPECT_TRUE(near(border, {46, 47, 49})) << border.r << "," << border.g << "," << border.b;

  auto attempt = [&](const std::string& pin) {
    prompt->pinField().set_text(pin);
    prompt->submit();
    EXPECT_EQ(prompt->pinField().get_text(), "");
    EXPECT_TRUE(pumpUntil([&] { return !prompt->message().empty(); }));
    auto text = prompt->message();
    return text;
  };
  const std::string wrong = "Die eingegebene PIN ist nicht korrekt.";
  const std::string minute =
      "Zu viele fehlgeschlagene Versuche. Versuchen Sie es in einer Minute erneut.";
  // An empty field: the button is off, and Return is no attempt.
  EXPECT_FALSE(prompt->openButton().is_sensitive());
  prompt->submit();
  settle();
  EXPECT_EQ(prompt->message(), "");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("0000"), wrong);
  EXPECT_EQ(attempt("0000"), minute);
  // Within the minute the right PIN is refused with the same message.
  clock.advance(30s);
  EXPECT_EQ(attempt("4711"), minute);
  EXPECT_TRUE(s.kiosk().active.get());
  // Once the block has passed the message says so by itself.
  clock.advance(31s);
  ASSERT_TRUE(pumpUntil([&] { return prompt->message() == wrong; }));

  // The second block is two minutes: the message names them.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("0000"), wrong);
  EXPECT_EQ(attempt("0000"),
            "Zu viele fehlgeschlagene Versuche. Versuchen Sie es in 2 Minuten erneut.");
  clock.advance(61s);
  ASSERT_TRUE(pumpUntil([&] { return prompt->message() == minute; }));

  // "Abbrechen" in the kiosk: the panel goes and the cursor hides again.
  kioskState->cursorHidden = false;
  prompt->cancelButton().clicked();
  EXPECT_FALSE(s.kiosk().showUnlock.get());
  EXPECT_TRUE(kioskState->cursorHidden);
}

// The form's own opener: the desktop's default handler of the server's scheme, here a stand-in
// browser (a desktop entry in the session's private data folder) that writes down the address
// it was given. Its callback then arrives as the program hands it on.
TEST_F(SettingsGui, TheDesktopsBrowserGetsTheSignInAddress) {
  auto data = std::filesystem::path(g_get_user_data_dir());
  auto record = folder / "browser-adresse.txt";
  auto script = folder / "browser.sh";
  testsupport::writeFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  testsupport::writeFile(
      data / "applications" / "stand-in-browser.desktop",
      "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + script.string() +
          " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  auto browserApp = async::GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(
      (data / "applications" / "stand-in-browser.desktop").c_str()));
  ASSERT_TRUE(browserApp);
  for (const char* type : {"x-scheme-handler/http", "x-scheme-handler/https"}) {
    ASSERT_TRUE(g_app_info_set_as_default_for_type(G_APP_INFO(browserApp.get()), type, nullptr));
  }

  auto& s = started();
  server.account().token = "kopf.inhalt.signatur";
  auto& form = show<ui::shell::LoginForm>(s);
  form.appleButton().clicked();
  std::string address;
  ASSERT_TRUE(pumpUntil([&] {
    address = testsupport::readFile(record);
    return !address.empty();
  }));
  EXPECT_EQ(address.rfind(server.base() + "/login.html?desktop=quorvel-vt%3A%2F%2Fauth&state=", 0),
            0u)
      << address;
  EXPECT_TRUE(form.waiting());
  EXPECT_FALSE(form.error().has_value());
  browsed = {address};
  BrowserSignIn::deliver("quorvel-vt://auth?state=" + browsedState() +
                         "&token=kopf.inhalt.signatur");
  ASSERT_TRUE(pumpUntil([&] { return s.session().auth.get() == Auth::signedIn; }));
  EXPECT_FALSE(form.waiting());
}

// A keyring that never answers holds nothing up: every view builds and draws.
TEST_F(SettingsGui, WithASilentKeyringEveryViewDraws) {
  auto silent = std::make_shared<testsupport::SilentSecrets>();
  secretStore = silent;
  auto& s = make();
  s.start();
  s.session().auth.set(Auth::signedOut);
  testsupport::ResponsivenessProbe probe;
  auto& page = show<ui::shell::SettingsView>(s, browser());
  ASSERT_NE(page.loginForm(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return page.kiosk().entryRow().get_mapped(); }));
  page.kiosk().pinField().set_text("4711");
  page.kiosk().repeatField().set_text("4711");
  page.kiosk().savePIN();
  auto unlock = ui::shell::makeUnlockView(s);
  Gtk::Window other;
  other.add(*unlock);
  ASSERT_TRUE(testsupport::showAndWait(other));
  ASSERT_TRUE(pumpUntil([&] { return probe.ticks() >= 20; }));
  EXPECT_LT(probe.longestGap(), 5s);
  EXPECT_TRUE(page.kiosk().saving());
  other.remove();
}

}  // namespace
