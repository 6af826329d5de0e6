// The film page's address, the readiness rule, the moment of a still, the script arguments
// and the place of the off-screen window, without a web view.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/Gio.h"
#include "pagevideo/render/FilmScripts.h"
#include "platform/web/FilmView.h"
#include "support/RunTask.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace film = pagevideo::film;

TEST(FilmScripts, PageAddressBelowTheBase) {
  struct Row {
    const char* base;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {"https://play.quorvel.de", "https://play.quorvel.de/player/film.html"},
      {"https://play.quorvel.de/", "https://play.quorvel.de/player/film.html"},
      {"https://play.quorvel.de/kunde", "https://play.quorvel.de/kunde/player/film.html"},
      {"https://play.quorvel.de/kunde/", "https://play.quorvel.de/kunde/player/film.html"},
      {"http://127.0.0.1:8787/a?x=1#f", "http://127.0.0.1:8787/a/player/film.html?x=1#f"},
      {"https://play.quorvel.de/m%C3%BCller",
       "https://play.quorvel.de/m%C3%BCller/player/film.html"},
      {"HTTPS://play.quorvel.de", "https://play.quorvel.de/player/film.html"},
      {"file:///srv/player", "file:///srv/player/player/film.html"},
      {"javascript:alert(1)", std::nullopt},
      {"data:text/html,<p>", std::nullopt},
      {"ftp://play.quorvel.de/", std::nullopt},
      {"http:///ohne-host", std::nullopt},
      {"play.quorvel.de", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(film::pageAddress(row.base), row.want) << row.base;
  }
}

TEST(FilmScripts, StillMoment) {
  struct Row {
    json reply;
    double want;
  };
  const Row rows[] = {
      {json::array({12000, 2000, 8000}), 6000},  // middle of the loop
      {json::array({10000, -1, 0}), 5000},       // no loop: middle of the page
      {json::array({10000, 2000, 0}), 5000},     // intro without loop
      {json::array({20000, -1, 8000}), 10000},   // loop without intro
      {json::array({10000, 0, 4000}), 2000},     // loop from the start
      {json("kaputt"), 7500},                    // not a list: the default
      {json::array({10000, "x", 0}), 7500},      // not numbers
      {json::array({10000, 2000}), 7500},        // fewer than three
      {json(nullptr), 7500},                     // no reply
      {json::array({-400, -1, 0}), 0},           // never before 0
  };
  for (const auto& row : rows) {
    EXPECT_DOUBLE_EQ(film::stillMoment(row.reply), row.want) << row.reply.dump();
  }
}

// A fake page: answers the readiness expression from a list of replies, then false.
struct FakePage {
  std::vector<json> replies;  // a string "fehler" throws a script error
  int calls = 0;
  async::Task<json> evaluate() {
    json reply = calls < int(replies.size()) ? replies[std::size_t(calls)] : json(false);
    ++calls;
    if (reply == "fehler") throw async::GioError(1, 2, "ReferenceError");
    co_return reply;
  }
};

TEST(FilmScripts, ReadinessCountsOnlyTrueAndDropsScriptErrors) {
  struct Row {
    std::vector<json> replies;
    bool ready;
    int calls;
  };
  const Row rows[] = {
      {{true}, true, 1},
      {{false, "fehler", 1, "true", true}, true, 5},
      {{}, false, 5},
      {{"fehler", "fehler", "fehler", "fehler", "fehler"}, false, 5},
  };
  for (const auto& row : rows) {
    FakePage page{row.replies};
    auto evaluate = [&page] { return page.evaluate(); };
    bool ready = testsupport::runTask(film::pollReadiness(evaluate, 5, 1ms));
    EXPECT_EQ(ready, row.ready);
    EXPECT_EQ(page.calls, row.calls);
  }
}

TEST(FilmScripts, ArgumentsArriveAsOneJsonText) {
  EXPECT_EQ(platform::web::callBody("return 1;", json::object()), "return 1;");
  EXPECT_EQ(platform::web::callBody("await QUORVELFilm.frame(t);", {{"t", 5.5}}),
            "var __v = JSON.parse(__args), t = __v[\"t\"];\nawait QUORVELFilm.frame(t);");
  EXPECT_THROW(platform::web::callBody("x", {{"a-b", 1}}), std::invalid_argument);
  EXPECT_THROW(platform::web::callBody("x", {{"a;alert(1)", 1}}), std::invalid_argument);
}

TEST(FilmScripts, WindowHangsOffTheRightMostMonitor) {
  using platform::web::filmWindowPlace;
  using R = platform::web::ScreenRect;
  struct Row {
    std::vector<R> monitors;
    R want;
  };
  const Row rows[] = {
      {{{0, 0, 1920, 1080}}, {1918, 1078, 1920, 1080}},
      {{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}, {3198, 1022, 1920, 1080}},
      {{{1920, 200, 1920, 1080}, {0, 0, 1920, 1080}}, {3838, 1278, 1920, 1080}},
      // equal right edges: the first in the list
      {{{0, 0, 1920, 1080}, {960, 1080, 960, 600}}, {1918, 1078, 1920, 1080}},
      {{}, {-2, -2, 1920, 1080}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(filmWindowPlace(row.monitors, 1920, 1080), row.want);
  }
}

}  // namespace
