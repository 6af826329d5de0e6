// The setup wizard's last three steps run to their end on a first start, as a user would go
// through them: the program's state on the real desktop services of this session (keyring,
// config and autostart folders, X server, the server named in the user defaults), a screen
// created for the first display, autostart switched on, an admin PIN set, then "Einrichtung
// abschließen und Kiosk-Modus starten". Signs in with the e-mail and password it is given (the
// sign-in step is not its business). The autostart entry names the program given as the first
// argument, as the program itself would. Keeps running with its players once the kiosk is on,
// until it is killed; exits with 1 when a step does not come about.
//   wizard-first-run PROGRAM EMAIL PASSWORD

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <glib.h>
#include <gtkmm/box.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "app/AppState.h"
#include "app/Kiosk.h"
#include "async/Runtime.h"
#include "async/Spawn.h"
#include "core/Log.h"
#include "platform/AutostartEntry.h"
#include "platform/x11/KioskDesktop.h"
#include "support/RunTask.h"
#include "ui/kit/Theme.h"
#include "ui/shell/AssignStep.h"
#include "ui/shell/BulkCreation.h"
#include "ui/shell/FinishStep.h"
#include "ui/shell/UnattendedStep.h"

namespace {

bool step(const char* what, const std::function<bool()>& done) {
  if (testsupport::runLoopUntil(done)) return true;
  std::fprintf(stderr, "Schritt kam nicht zustande: %s\n", what);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "Aufruf: wizard-first-run PROGRAMM E-MAIL PASSWORT\n");
    return 2;
  }
  const std::filesystem::path program = argv[1];
  g_setenv("GDK_BACKEND", "x11", TRUE);
  async::initMainThread();
  gtk_init(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  ui::kit::Theme::install();

  auto env = app::desktopEnvironment();
  env.kiosk = std::make_unique<app::Kiosk>(platform::x11::makeKioskDesktop());
  env.autostartEnabled = [] { return platform::autostartEnabled(); };
  env.setAutostart = [program](bool on) -> std::optional<std::string> {
    try {
      platform::setAutostartEntry(on, program);
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
    return std::nullopt;
  };
  auto state = std::make_unique<app::AppState>(std::move(env));
  auto& s = *state;
  s.start();
  if (!step("Anmeldung geprüft",
            [&] { return s.session().auth.get() != app::AppState::Auth::unknown; }))
    return 1;
  std::optional<std::string> signInError = std::string("läuft");
  s.own([](app::AppState& s, std::string email, std::string password,
           std::optional<std::string>& out) -> async::Task<void> {
    out = co_await s.session().signIn(std::move(email), std::move(password));
  }(s, argv[2], argv[3], signInError));
  if (!step("angemeldet", [&] {
        return s.session().auth.get() == app::AppState::Auth::signedIn &&
               s.session().remoteLoaded.get() && !s.displays().list->empty();
      }))
    return 1;

  Gtk::Window window;
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 20);
  auto bulk = std::make_shared<ui::shell::BulkCreation>(s);
  ui::shell::AssignStep assign(s, bulk);
  ui::shell::UnattendedStep unattended(s);
  ui::shell::FinishStep finish(s);
  ui::shell::FinishButtons buttons(s);
  for (Gtk::Widget* part :
       std::initializer_list<Gtk::Widget*>{&assign, &unattended, &finish, &buttons}) {
    column.pack_start(*part, Gtk::PACK_SHRINK);
  }
  window.set_default_size(1040, 680);
  window.add(column);
  window.show_all();

  // Step 3: a screen for the first display.
  const auto first = s.displays().list->front().key;
  auto* row = assign.row(first);
  if (!row) return 1;
  row->nameField().set_text("Schaufenster");
  row->createButton().clicked();
  if (!step("Bildschirm erstellt", [&] { return s.displays().assignment(first).has_value(); }))
    return 1;
  // Step 4: autostart and the admin PIN.
  unattended.autostartSwitch().toggle();
  if (!step("Autostart an", [&] { return s.autostartOn.get(); })) return 1;
  unattended.kiosk().pinField().set_text("2468");
  unattended.kiosk().repeatField().set_text("2468");
  unattended.kiosk().savePIN();
  if (!step("PIN gespeichert", [&] { return s.kiosk().pinStored.get(); })) return 1;
  // Step 5: the kiosk finish, offered now.
  if (!step("Kiosk-Abschluss angeboten", [&] { return buttons.kioskButton().get_visible(); }))
    return 1;
  buttons.kioskButton().clicked();
  if (!step("Kiosk-Modus aktiv", [&] {
        return s.kiosk().active.get() && s.config->setupDone && !s.players().windows().empty();
      }))
    return 1;
  std::printf("bereit\n");
  std::fflush(stdout);
  // On with the players, as the program would, until killed.
  for (;;) g_main_context_iteration(nullptr, TRUE);
}
