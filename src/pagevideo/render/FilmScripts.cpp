/*
 * Builds the film page's address, repeats a readiness check until it succeeds or the polls run
 * out, and picks the moment a still image shows.
 */
#include "pagevideo/render/FilmScripts.h"

#include <cmath>

#include "async/Gio.h"
#include "async/Sleep.h"
#include "platform/http/Url.h"

namespace pagevideo::film {

std::optional<std::string> pageAddress(std::string_view base) {
  return platform::http::appendPath(base, "player/film.html");
}

async::Task<bool> pollReadiness(std::function<async::Task<nlohmann::json>()> evaluate, int polls,
                                async::Duration interval) {
  for (int i = 1; i <= polls; ++i) {
    try {
      if (isReady(co_await evaluate())) co_return true;
    } catch (const async::GioError&) {
      // a script error: not ready yet
    }
    // The pause also follows the last poll: 10 polls at 200 ms take at least 2 seconds before
    // false is returned.
    co_await async::sleep(interval);
  }
  co_return false;
}

double stillMoment(const nlohmann::json& reply) {
  double duration = 15000, intro = -1, loop = 0;
  if (reply.is_array() && reply.size() >= 3 && reply[0].is_number() && reply[1].is_number() &&
      reply[2].is_number()) {
    duration = reply[0].get<double>();
    intro = reply[1].get<double>();
    loop = reply[2].get<double>();
  }
  // A reply of [20000, 3000, 8000] gives 3000 + 4000 = 7000, the middle of the loop; [20000, -1,
  // 0] has no loop and gives 10000.
  double t = (intro >= 0 && loop > 0) ? intro + loop * 0.5 : duration * 0.5;
  return t >= 0 ? t : 0;  // also NaN
}

}  // namespace pagevideo::film
