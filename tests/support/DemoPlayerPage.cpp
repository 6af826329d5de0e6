/*
 * Returns a fixed, self-contained web page whose script keeps a clock, a moving bar, a frame rate
 * and a list of local videos up to date. A one-second timer drives the clock, animation frames
 * drive the bar and the measurement, and the video list is redrawn when its source reports a
 * change.
 */
#include "support/DemoPlayerPage.h"

namespace testsupport {

std::string demoPlayerPage() {
  // The code comes from local storage, else from the last part of the path, else it is a dash.
  // Posting is wrapped in a try, so the page also runs in a browser without the message handler.
  // The bar's place follows from the time, not from a frame count: 1000 ms move it 50 px, and it
  // wraps at 80 % of the width. The rate is taken over at least 2000 ms: 120 frames in 2000 ms
  // give 60.0.
  return R"HTML(<!doctype html>
<html lang="de">
<head>
<meta charset="utf-8">
<title>QUORVEL Demo-Player</title>
<style>
  html, body { margin: 0; height: 100%; background: #0b1020; color: #f2f4f8;
               font-family: sans-serif; overflow: hidden; }
  main { display: flex; flex-direction: column; justify-content: center; align-items: center;
         height: 100%; gap: 2vh; }
  #code { font-size: 9vh; font-weight: bold; letter-spacing: 0.1em; }
  #clock { font-size: 16vh; font-variant-numeric: tabular-nums; }
  #fps, #videos { font-size: 2.5vh; opacity: 0.7; }
  #bar { position: absolute; left: 0; bottom: 0; height: 1vh; width: 20vw; background: #3b82f6; }
</style>
</head>
<body>
<main>
  <div id="code">–</div>
  <div id="clock">--:--:--</div>
  <div id="fps">Bildrate wird gemessen …</div>
  <div id="videos">Keine lokalen Seitenvideos</div>
</main>
<div id="bar"></div>
<script>
(function () {
  function post(m) {
    try { window.webkit.messageHandlers.quorvel.postMessage(m); } catch (e) {}
  }
  var code = null;
  try { code = localStorage.getItem('kivora.device_code'); } catch (e) {}
  document.getElementById('code').textContent =
      code || decodeURIComponent(location.pathname.split('/').pop() || '–');
  function two(n) { return (n < 10 ? '0' : '') + n; }
  function tick() {
    var d = new Date();
    document.getElementById('clock').textContent =
        two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
  }
  tick();
  setInterval(tick, 1000);
  function showVideos() {
    var l = window.QUORVELLocal;
    var keys = l && l.videos ? Object.keys(l.videos) : [];
    document.getElementById('videos').textContent = keys.length
        ? 'Lokale Seitenvideos (' + keys.length + '): ' + keys.join(', ')
        : 'Keine lokalen Seitenvideos';
  }
  showVideos();
  if (window.QUORVELLocal) { window.QUORVELLocal.onchange = showVideos; }
  var frames = 0;
  var since = performance.now();
  function frame(now) {
    frames++;
    var x = ((now / 20) % (window.innerWidth * 0.8));
    document.getElementById('bar').style.transform = 'translateX(' + x + 'px)';
    if (now - since >= 2000) {
      var fps = frames / ((now - since) / 1000);
      document.getElementById('fps').textContent = fps.toFixed(1) + ' Bilder/s';
      post({ t: 'fps', v: fps });
      frames = 0;
      since = now;
    }
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
})();
</script>
</body>
</html>
)HTML";
}

}  // namespace testsupport
