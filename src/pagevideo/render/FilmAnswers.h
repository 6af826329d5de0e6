#pragma once

// A film page's answers within their time limits: what the renderer awaits of a page (a script
// call or a snapshot) ends when the page has answered, or when the limit has passed, with the
// renderer's own German text in place of whatever the engine said.

#include <string>

#include "async/Gio.h"
#include "async/Timeout.h"
#include "core/Log.h"
#include "core/LogText.h"
#include "pagevideo/render/RenderFailure.h"

namespace pagevideo::film {

inline constexpr const char* kNotReady = "Filmseite nicht bereit";
inline constexpr const char* kHanging = "Videos der Seite hängen";

// `step` of a film page within `limit`. A page that does not answer in time, or answers with
// a script error, ends it with RenderFailure(`text`): the engine's own words go
// to the log only, under `who` (how the render's lines begin). A task cancelled meanwhile
// ends with async::Cancelled, whatever the page answered.
template <class T>
async::Task<T> answered(async::Task<T> step, async::Duration limit, std::string text,
                        std::string who = "Seitenvideo") {
  std::string detail;
  try {
    auto reply = co_await async::timeout(limit, std::move(step));
    if (reply) co_return std::move(*reply);
    detail = "keine Antwort in " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) +
             " ms";
  } catch (const async::GioError& e) {
    detail = e.what();
  }
  co_await async::checkCancelled();
  core::logWarn(who + ": " + text + " (" + core::oneLine(detail) + ")");
  throw RenderFailure(text);
}

}  // namespace pagevideo::film
