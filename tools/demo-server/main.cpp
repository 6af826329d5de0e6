// The fake signage server as a program: listens on 127.0.0.1 until interrupted.
//
//   demo-server [PORT] [--jobs KINDS] [--job-every S] [--job-time S]
//
// KINDS: comma-separated words of seite, hevc, extra, ausschnitt, flicken, uebergang, 3d, or
// "alle". Besides the page jobs of its screen's pages it then hands out jobs of these kinds in
// turn, at most one every S seconds (--job-every, default 0: whenever asked); a job not
// delivered within --job-time seconds (default 600) or failed is handed out again.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include <glib.h>

#include "RunUntilInterrupted.h"
#include "async/Runtime.h"
#include "support/DemoJobs.h"
#include "support/FakeServer.h"
#include "support/FilmPageFixture.h"
#include "support/SyntheticScene.h"

namespace {

using testsupport::DemoJobs;
using testsupport::Json;

struct Options {
  long port = 8787;
  DemoJobs::Options jobs;
};

double seconds(const std::string& option, const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0 && value <= 86400)) {
    throw std::runtime_error(option + ": ungültige Sekunden: " + text);
  }
  return value;
}

std::chrono::milliseconds millis(double s) { return std::chrono::milliseconds(long(s * 1000)); }

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) throw std::runtime_error(a + " braucht einen Wert");
      return argv[++i];
    };
    if (a == "--jobs") {
      std::string list = value();
      if (list == "alle") list = "seite,hevc,extra,ausschnitt,flicken,uebergang,3d";
      std::size_t at = 0;
      while (at <= list.size()) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string word = list.substr(at, end - at);
        auto kind = DemoJobs::kindNamed(word);
        if (!kind) throw std::runtime_error("Unbekannte Auftragsart: " + word);
        o.jobs.kinds.push_back(*kind);
        at = end + 1;
      }
    } else if (a == "--job-every") {
      o.jobs.every = millis(seconds(a, value()));
    } else if (a == "--job-time") {
      o.jobs.time = millis(seconds(a, value()));
    } else if (a == "--help") {
      std::printf(
          "demo-server [PORT] [--jobs ARTEN] [--job-every S] [--job-time S]\n"
          "ARTEN: seite, hevc, extra, ausschnitt, flicken, uebergang, 3d (mit Kommas) oder "
          "alle\n");
      std::exit(0);
    } else {
      char* end = nullptr;
      o.port = std::strtol(a.c_str(), &end, 10);
      if (end == a.c_str() || *end != '\0' || o.port < 0 || o.port > 65535) {
        throw std::runtime_error("Ungültiger Port: " + a);
      }
    }
  }
  return o;
}

// A box and a sphere photographed from twelve cameras on a ring, served under /demo/fotos/.
Json modelPhotos(testsupport::FakeServer& server) {
  testsupport::SyntheticScene scene;
  Json inputs = Json::array();
  const auto views = scene.render(12);
  for (std::size_t k = 0; k < views.size(); ++k) {
    const std::string path = "/demo/fotos/" + std::to_string(k) + ".jpg";
    server.addFile(path, views[k].jpeg, "image/jpeg");
    inputs.push_back({{"seq", k + 1}, {"url", path}, {"transform", views[k].transform}});
  }
  std::string positions;
  for (const auto& p : scene.figure(3000)) {
    positions.append(reinterpret_cast<const char*>(p.data()), sizeof(float) * 3);
  }
  gchar* text =
      g_base64_encode(reinterpret_cast<const guchar*>(positions.data()), positions.size());
  Json figure = {{"positions", text}, {"ground", 0}};
  g_free(text);
  return {{"inputs", inputs}, {"figure", figure}};
}

}  // namespace

int main(int argc, char** argv) {
  async::initMainThread();
  try {
    Options options = parse(argc, argv);
    testsupport::FakeServer server(static_cast<std::uint16_t>(options.port));
    testsupport::addFilmPages(server);
    auto& account = server.account();
    // A sign-in token has three parts, as the program checks of the browser sign-in's callback.
    account.token = "uebung.demo-konto.vistaro";
    // The demo player pages are served here too: the program takes this address as its web
    // player base when it signs in.
    account.playUrl = server.base();
    // With page videos switched on, the program renders the demo screen's pages.
    server.offerPageJobs(options.jobs.time);
    for (auto kind : options.jobs.kinds) {
      if (kind == DemoJobs::Kind::model && !options.jobs.model) {
        options.jobs.model = modelPhotos(server);
      }
    }
    std::unique_ptr<DemoJobs> jobs;
    if (!options.jobs.kinds.empty()) jobs = std::make_unique<DemoJobs>(server, options.jobs);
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
