// The fake signage server as a program: listens on 127.0.0.1 until interrupted.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <glib.h>

#include "RunUntilInterrupted.h"
#include "async/Runtime.h"
#include "support/FakeServer.h"
#include "support/FilmPageFixture.h"

int main(int argc, char** argv) {
  async::initMainThread();
  long port = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 8787;
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "Ungültiger Port: %s\n", argv[1]);
    return 2;
  }
  try {
    testsupport::FakeServer server(static_cast<std::uint16_t>(port));
    testsupport::addFilmPages(server);
    auto& account = server.account();
    // A sign-in token has three parts, as the program checks of the browser sign-in's callback.
    account.token = "uebung.demo-konto.vistaro";
    // The demo player pages are served here too: the program takes this address as its web
    // player base when it signs in.
    account.playUrl = server.base();
    // With page videos switched on, the program renders the demo screen's pages.
    server.offerPageJobs();
    std::printf("Demo-Server läuft: %s\n", server.base().c_str());
    std::printf("Anmeldung: %s / %s\n", account.tenant.value("email", "").c_str(),
                account.password.c_str());
    std::fflush(stdout);
    tools::runUntilInterrupted();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
