#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "async/Clock.h"
#include "async/Task.h"

namespace pagevideo::film {

// Every script the renderer sends to the web player's film page ("player/film.html"), word
// for word. Plain evaluations take no arguments and are expressions (an area view runs them
// as such); the others run as async function bodies with the named variables bound
// (FilmView::call).

// Plain: true once the page's film API exists and the document has loaded.
inline constexpr std::string_view kReadiness =
    "!!(window.QUORVELFilm && document.readyState === 'complete')";
// Plain: "WIDTHxHEIGHT @RATIO"; not used.
inline constexpr std::string_view kWindowSize =
    "window.innerWidth + 'x' + window.innerHeight + ' @' + window.devicePixelRatio";
// Plain: the page's animation callbacks run as fast as messages are delivered, instead of
// waiting for a display refresh that an off-screen window does not get.
inline constexpr std::string_view kFrameShim =
    "(function () {\n"
    "  var ch = new MessageChannel(), q = [];\n"
    "  ch.port1.onmessage = function () { var f = q.shift(); if (f) { f(performance.now()); } "
    "};\n"
    "  window.__film.real.requestAnimationFrame = function (f) { q.push(f); "
    "ch.port2.postMessage(0); return 0; };\n"
    "})(), true";
// No arguments: "ohne", "liste N" or "fehler ..."; not used.
inline constexpr std::string_view kReportedFonts =
    "if (!window.QUORVELFonts) { return 'ohne'; }\n"
    "try { var c = await QUORVELFonts.catalog(); return 'liste ' + ((c && c.fonts) ? "
    "c.fonts.length : 0); } catch (e) { return 'fehler ' + e; }";
// No arguments; reply 1, ignored.
inline constexpr std::string_view kSilentFonts =
    "if (window.QUORVELFonts) { try { await QUORVELFonts.catalog(); } catch (e) {} } return 1;";
// pages, loop, fps: [duration_ms, intro_ms or -1, loop_ms or 0, loop_why or ''].
inline constexpr std::string_view kSetupWithLoopReason =
    "var r = await QUORVELFilm.setup({ pages: pages, span: false, loop: loop, fps: fps }); "
    "return [r.duration_ms, r.intro_ms === undefined ? -1 : r.intro_ms, r.loop_ms || 0, "
    "r.loop_why || ''];";
// pages, loop, fps: duration_ms.
inline constexpr std::string_view kSetupDuration =
    "var r = await QUORVELFilm.setup({ pages: pages, span: false, loop: loop, fps: fps }); "
    "return r.duration_ms;";
// pages, fps: duration_ms (ignored by its caller).
inline constexpr std::string_view kSetupLoopDuration =
    "var r = await QUORVELFilm.setup({ pages: pages, span: false, loop: true, fps: fps }); "
    "return r.duration_ms;";
// pages, fps: [duration_ms, intro_ms or -1, loop_ms or 0].
inline constexpr std::string_view kSetupLoop =
    "var r = await QUORVELFilm.setup({ pages: pages, span: false, loop: true, fps: fps }); "
    "return [r.duration_ms, r.intro_ms === undefined ? -1 : r.intro_ms, r.loop_ms || 0];";
// pages: [duration_ms, intro_ms or -1, loop_ms or 0], at 30 frames per second.
inline constexpr std::string_view kSetupStill =
    "var r = await QUORVELFilm.setup({ pages: pages, span: false, loop: true, fps: 30 }); "
    "return [r.duration_ms, r.intro_ms === undefined ? -1 : r.intro_ms, r.loop_ms || 0];";
// t (milliseconds of the page timeline): returns once the frame is shown.
inline constexpr std::string_view kFrame = "await QUORVELFilm.frame(t);";
// t: true when the page says nothing changed since the previous frame.
inline constexpr std::string_view kFrameUnchanged =
    "await QUORVELFilm.frame(t); return QUORVELFilm.changed ? !QUORVELFilm.changed() : false;";
// ts (milliseconds of the page timeline, ascending), ids: for each t in turn, once its frame
// is shown, [x, y, width, height] in CSS pixels, the area the blocks cover; many frames in one
// call.
inline constexpr std::string_view kFramesRects =
    "var out = []; for (var i = 0; i < ts.length; ++i) { await QUORVELFilm.frame(ts[i]); "
    "out.push(QUORVELFilm.rects(ids)); } return out;";
// a, b (layouts): { whole: reason } or { ids: [...] }.
inline constexpr std::string_view kLayoutDiff =
    "return QUORVELFilm.diff ? QUORVELFilm.diff(a, b) : { whole: 'Filmseite alt' };";

// The film page's address below the web player base `base`: "player/film.html" appended as
// path components, query and fragment kept. None unless `base` is an absolute http, https or
// file address.
std::optional<std::string> pageAddress(std::string_view base);

// Whether a readiness reply counts: only the boolean true does.
inline bool isReady(const nlohmann::json& reply) { return reply.is_boolean() && reply.get<bool>(); }

// Evaluates the readiness expression through `evaluate` up to `polls` times, sleeping
// `interval` after each reply that does not count; a script error (async::GioError) counts as
// not ready, any other error and cancellation pass through. True once ready, false after the
// last poll and its sleep.
async::Task<bool> pollReadiness(std::function<async::Task<nlohmann::json>()> evaluate, int polls,
                                async::Duration interval);

// The moment (milliseconds) a still shows, from the setup reply [duration, intro, loop]: the
// middle of the loop when there is one (intro ≥ 0 and loop > 0), else the middle of the page;
// never below 0. A reply that is not a list of at least three numbers counts as
// [15000, -1, 0].
double stillMoment(const nlohmann::json& setupReply);

}  // namespace pagevideo::film
