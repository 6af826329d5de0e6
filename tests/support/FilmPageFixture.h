#pragma once

// A film page for tests and the demo server: the script contract the renderer relies on
// ("player/film.html" with QUORVELFilm, window.__film.real and optionally QUORVELFonts),
// drawing simple coloured blocks that a test can find again in a snapshot.
//
// A page object as the fixture reads it (every member optional):
//   { "duration_ms": 10000, "intro_ms": 2000, "loop_ms": 8000, "slow_ms": 0,
//     "layout": { "background": "#ffffff",
//                 "blocks": [ { "id": "a", "x": 10, "y": 10, "w": 40, "h": 40,
//                               "color": "#ff0000", "dx": 100, "dy": 0, "vw": false } ] } }
// A block moves by (dx, dy) CSS pixels over the page's duration (linearly, from its place at
// 0 ms); with "vw" its place and size are in hundredths of the viewport's width instead. With "loop" set up and a "loop_ms", setup reports intro (0 when none) and loop;
// otherwise it reports `loop_why`. `frame(t)` waits `slow_ms` first when given. Setting up
// several pages plays them one after another. The first page's "misbehave" ("loop": an
// endless loop, "alert", "confirm", "prompt") happens in every frame from "misbehave_at_ms"
// on, or in the set-up with "misbehave_in_setup": true. With "lies": true on the first page,
// changed() always says nothing changed.

#include <string>

#include "support/FakeServer.h"

namespace testsupport {

// The variants, each served at "/<variant>/player/film.html" (the plain page also at
// "/player/film.html"):
//   "late-ready"   QUORVELFilm appears one second after the load
//   "never-ready"  QUORVELFilm never appears
//   "no-real"      no window.__film.real (the frame-callback shim fails)
//   "no-diff"      QUORVELFilm without diff
//   "fonts"        with QUORVELFonts (two fonts); window.__fontsAsked counts the catalog calls
//   "video"        a <video> of "/film/clip.mp4" (muted, looping) fills the page behind the
//                  blocks; frame(t) returns once it shows a picture. The test adds the file.
//   "frame-aware"  draws its blocks 2 pixels further right when it runs inside a frame
inline constexpr const char* kFilmVariants[] = {"late-ready", "never-ready", "no-real", "no-diff",
                                                "fonts",      "video",       "frame-aware"};

// The page's HTML (one document; the variant comes from the first path segment).
const std::string& filmPageHtml();

// Serves the fixture film page and its variants on `server`.
void addFilmPages(FakeServer& server);

}  // namespace testsupport
