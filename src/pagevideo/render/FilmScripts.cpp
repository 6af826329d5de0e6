#include "pagevideo/render/FilmScripts.h"

#include <cmath>

#include <glib.h>

#include "async/Gio.h"
#include "async/Sleep.h"

namespace pagevideo::film {

std::optional<std::string> pageAddress(std::string_view base) {
  std::string text(base);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  std::string scheme = g_uri_get_scheme(uri);
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  const bool web = scheme == "http" || scheme == "https";
  const char* host = g_uri_get_host(uri);
  if ((!web && scheme != "file") || (web && (!host || !*host))) {
    g_uri_unref(uri);
    return std::nullopt;
  }
  std::string path = g_uri_get_path(uri);
  if (path.empty() || path.back() != '/') path += '/';
  path += "player/film.html";
  char* joined = g_uri_join(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri), g_uri_get_userinfo(uri),
                            g_uri_get_host(uri), g_uri_get_port(uri), path.c_str(),
                            g_uri_get_query(uri), g_uri_get_fragment(uri));
  g_uri_unref(uri);
  std::string out = joined;
  g_free(joined);
  return out;
}

async::Task<bool> pollReadiness(std::function<async::Task<nlohmann::json>()> evaluate, int polls,
                                async::Duration interval) {
  for (int i = 1; i <= polls; ++i) {
    try {
      if (isReady(co_await evaluate())) co_return true;
    } catch (const async::GioError&) {
      // a script error: not ready yet
    }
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
  double t = (intro >= 0 && loop > 0) ? intro + loop * 0.5 : duration * 0.5;
  return t >= 0 ? t : 0;  // also NaN
}

}  // namespace pagevideo::film
