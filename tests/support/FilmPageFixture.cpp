/*
 * Holds one HTML page with its script as a string and registers it on a FakeServer under several
 * paths. The bytes are the same everywhere: the script reads the first path segment in the browser
 * and changes its behaviour from that. A caller first runs setup, which stores the pages and the
 * loop times, then frame(t), which computes a layout from t, redraws every block and keeps that
 * layout. rects and changed answer from the layout kept by the latest frame, so they need a frame
 * first, while diff compares just the two layouts passed to it.
 */
#include "support/FilmPageFixture.h"

namespace testsupport {

// Positions depend on t alone, so frames can be asked for in any order. With looping on, a t
// beyond intro + loop is folded back: with intro 2000 and loop 8000, t = 12500 becomes 2000 +
// (10500 % 8000) = 4500. On a 10000 ms page a block with x 10 and dx 100 then stands at 10 + 100 *
// 0.45 = 55. The comparison is strict, so t = 10000 stays unfolded and shows the end position.
// Past the end without a loop, the last page stays at its final place. Without pages, the layout
// is white with no blocks.
const std::string& filmPageHtml() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The raw literal ends only at the closing parenthesis followed by HTML and a quote, so
  // quotes and backslashes in the page need no escaping, but a C++ comment placed inside would
  // become page content. In the script, rects returns one box around all the wanted blocks, or
  // four zeros when none is found. diff lists changed and new ids, then removed ones, but a
  // different background replaces the list with a "whole" reason.
  static const std::string html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Film</title>
<style>
  html, body { margin: 0; padding: 0; overflow: hidden; width: 100%; height: 100%; }
  #stage { position: absolute; left: 0; top: 0; width: 100%; height: 100%; }
  .block { position: absolute; will-change: transform; }
  video { position: absolute; left: 0; top: 0; width: 100%; height: 100%; object-fit: fill; }
</style></head>
<body><div id="stage"></div>
<script>
(function () {
  var variant = location.pathname.split('/')[1];
  if (variant === 'player') { variant = ''; }
  var stage = document.getElementById('stage');

  if (variant !== 'no-real') {
    window.__film = { real: { requestAnimationFrame: window.requestAnimationFrame.bind(window) } };
  }
  function nextFrame() {
    var raf = (window.__film && window.__film.real)
      ? window.__film.real.requestAnimationFrame : window.requestAnimationFrame.bind(window);
    return new Promise(function (resolve) { raf(function () { resolve(); }); });
  }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }

  var video = null;
  if (variant === 'video') {
    video = document.createElement('video');
    video.id = 'v';
    video.muted = true;
    video.loop = true;
    video.autoplay = true;
    video.setAttribute('playsinline', '');
    video.src = '/film/clip.mp4';
    document.body.insertBefore(video, stage);
    video.play().catch(function () {});
  }
  // Waits until the video plays. A start that was refused or stalled (the page counted as
  // hidden then, or the download broke off) is asked for again, as a player page does.
  function videoShown() {
    return new Promise(function (resolve) {
      (function check() {
        if (video.readyState >= 2 && video.currentTime > 0) { resolve(); return; }
        if (video.error) { video.load(); }
        if (video.paused) { video.play().catch(function () {}); }
        setTimeout(check, 20);
      })();
    });
  }

  var pages = [], total = 0, intro = -1, loopMs = 0, looping = false, last = null;

  function num(v, d) { return typeof v === 'number' && isFinite(v) ? v : d; }

  // A page that misbehaves the way a broken or hostile one would.
  function misbehave(how) {
    if (how === 'loop') { for (;;) {} }
    if (how === 'alert') { alert('Achtung'); }
    if (how === 'confirm') { window.__confirmed = confirm('Weiter?'); }
    if (how === 'prompt') { window.__prompted = prompt('Name?'); }
  }

  function setup(opts) {
    pages = (opts && opts.pages) || [];
    var misbehaving = pages[0] || {};
    if (misbehaving.misbehave && misbehaving.misbehave_in_setup) {
      misbehave(misbehaving.misbehave);
    }
    looping = !!(opts && opts.loop);
    total = 0;
    pages.forEach(function (p) { total += num(p.duration_ms, 10000); });
    if (!pages.length) { total = 10000; }
    var first = pages[0] || {};
    last = null;
    if (looping && num(first.loop_ms, 0) > 0) {
      intro = num(first.intro_ms, 0);
      loopMs = num(first.loop_ms, 0);
      // A layout may bring a loop of its own (a layout change that changes the loop).
      loopMs = num((first.layout || {}).loop_ms, loopMs);
      return Promise.resolve({ duration_ms: total, intro_ms: intro, loop_ms: loopMs });
    }
    intro = -1; loopMs = 0;
    return Promise.resolve({ duration_ms: total, loop_why: looping ? 'kein Loop' : 'aus' });
  }

  // Where every block of the page shown at `t` stands.
  function layoutAt(t) {
    if (looping && loopMs > 0 && t > intro + loopMs) { t = intro + ((t - intro) % loopMs); }
    var start = 0;
    for (var i = 0; i < pages.length; i++) {
      var d = num(pages[i].duration_ms, 10000);
      if (t < start + d || i === pages.length - 1) {
        var local = Math.max(0, Math.min(d, t - start)), f = d > 0 ? local / d : 0;
        var layout = pages[i].layout || {};
        return {
          page: i, slow: num(pages[i].slow_ms, 0), background: layout.background || '#ffffff',
          stripe: layout.stripe || '',
          blocks: (layout.blocks || []).map(function (b) {
            return { id: String(b.id), color: b.color || '#000000', w: num(b.w, 10), h: num(b.h, 10),
                     x: num(b.x, 0) + num(b.dx, 0) * f, y: num(b.y, 0) + num(b.dy, 0) * f,
                     vw: !!b.vw };
          })
        };
      }
      start += d;
    }
    return { page: -1, slow: 0, background: '#ffffff', blocks: [] };
  }

  // A block with "vw" is measured in hundredths of the viewport's width.
  function unit(b) { return b.vw ? 'vw' : 'px'; }
  function pixels(b, v) { return b.vw ? v * window.innerWidth / 100 : v; }
  // The "frame-aware" page draws its blocks 2 pixels further right inside a frame.
  var shift = (variant === 'frame-aware' && window.top !== window) ? 2 : 0;

  function draw(state) {
    document.body.style.background = video ? 'transparent' : state.background;
    stage.textContent = '';
    state.blocks.forEach(function (b) {
      var el = document.createElement('div');
      el.className = 'block';
      el.style.left = 'calc(' + b.x + unit(b) + ' + ' + shift + 'px)';
      el.style.top = b.y + unit(b);
      el.style.width = b.w + unit(b); el.style.height = b.h + unit(b);
      el.style.background = b.color;
      stage.appendChild(el);
    });
    // A strip along the bottom that the page's own diff overlooks.
    if (state.stripe) {
      var strip = document.createElement('div');
      strip.className = 'block';
      strip.style.left = '0px'; strip.style.bottom = '0px';
      strip.style.width = '100%'; strip.style.height = '10px';
      strip.style.background = state.stripe;
      stage.appendChild(strip);
    }
  }

  var current = null, changedSinceLast = true;

  async function frame(t) {
    var misbehaving = pages[0] || {};
    if (misbehaving.misbehave && !misbehaving.misbehave_in_setup &&
        num(t, 0) >= num(misbehaving.misbehave_at_ms, 0)) {
      misbehave(misbehaving.misbehave);
    }
    var state = layoutAt(num(t, 0));
    if (state.slow > 0) { await sleep(state.slow); }
    changedSinceLast = JSON.stringify(state) !== JSON.stringify(current);
    current = state;
    draw(state);
    if (video) { await videoShown(); }
    await nextFrame();
  }

  function rects(ids) {
    if (((pages[0] || {}).layout || {}).rects_fail) { throw new Error('Rechtecke kaputt'); }
    var want = {}, x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    (ids || []).forEach(function (id) { want[String(id)] = true; });
    ((current && current.blocks) || []).forEach(function (b) {
      if (!want[b.id]) { return; }
      var x = pixels(b, b.x), y = pixels(b, b.y);
      x0 = Math.min(x0, x); y0 = Math.min(y0, y);
      x1 = Math.max(x1, x + pixels(b, b.w)); y1 = Math.max(y1, y + pixels(b, b.h));
    });
    if (x0 === Infinity) { return [0, 0, 0, 0]; }
    return [x0, y0, x1 - x0, y1 - y0];
  }

  function diff(a, b) {
    a = a || {}; b = b || {};
    if ((a.background || '') !== (b.background || '')) { return { whole: 'Hintergrund anders' }; }
    var byId = {}, ids = [];
    (a.blocks || []).forEach(function (x) { byId[String(x.id)] = JSON.stringify(x); });
    (b.blocks || []).forEach(function (x) {
      var id = String(x.id);
      if (byId[id] !== JSON.stringify(x)) { ids.push(id); }
      delete byId[id];
    });
    Object.keys(byId).forEach(function (id) { ids.push(id); });
    return { ids: ids };
  }

  function define() {
    var film = {
      setup: setup, frame: frame, rects: rects,
      changed: function () { return (pages[0] || {}).lies ? false : changedSinceLast; }
    };
    if (variant !== 'no-diff') { film.diff = diff; }
    window.QUORVELFilm = film;
  }

  if (variant === 'fonts') {
    window.__fontsAsked = 0;
    window.QUORVELFonts = {
      catalog: async function () {
        window.__fontsAsked += 1;
        return { fonts: [{ family: 'Fixture Sans' }, { family: 'Fixture Serif' }] };
      }
    };
  }
  if (variant === 'late-ready') {
    window.addEventListener('load', function () { setTimeout(define, 1000); });
  } else if (variant !== 'never-ready') {
    define();
  }
})();
</script></body></html>
)HTML";
  return html;
}

// Each addFile call takes its bytes by value, so every path gets its own copy of the page and the
// server does not depend on the static string. A path can be taken away again on its own with
// removeFile.
void addFilmPages(FakeServer& server) {
  const std::string type = "text/html; charset=utf-8";
  // Here the first path segment is "player", which the script turns into an empty variant, so none
  // of the special cases apply.
  server.addFile("/player/film.html", filmPageHtml(), type);
  // Each name must match the string the script compares with, letter for letter. An entry the
  // script doesn't know would still be served, but would behave like the plain page. A name must
  // not contain a slash either, because the script takes only the text between the first two
  // slashes: "/no-diff/player/film.html" gives "no-diff".
  for (const char* variant : kFilmVariants) {
    // The std::string conversion is needed because "/" and variant are both plain character
    // pointers, which cannot be joined with +. The prefix does not affect the clip of the "video"
    // page, since its address starts at the server's root.
    server.addFile("/" + std::string(variant) + "/player/film.html", filmPageHtml(), type);
  }
}

}  // namespace testsupport
