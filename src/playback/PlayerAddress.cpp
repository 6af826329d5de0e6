/*
 * Cuts up and rewrites player page addresses as plain text and builds the two scripts that run in
 * the player page. An address goes through split into head, query and fragment, then through items
 * at each "&"; nothing is percent-decoded, so kept parts come back byte for byte. Host, origin,
 * device code and key enter the scripts as jsString literals, and the scripts compare the page's
 * location with them before they act. The scripts form a pair: one sends the document event
 * 'quorvel-nachricht', the other listens for it, so that name must stay the same in both.
 */
#include "playback/PlayerAddress.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/Url.h"

namespace playback {
namespace {

struct SplitAddress {
  std::string head;      // up to the "?"
  std::string query;     // without "?"
  std::string fragment;  // with "#", or empty
  bool hasQuery = false;
};

std::optional<SplitAddress> split(std::string_view url) {
  std::string text(url);
  if (!platform::http::isAddress(text)) return std::nullopt;
  SplitAddress out;
  auto hash = text.find('#');
  if (hash != std::string::npos) {
    out.fragment = text.substr(hash);
    text.resize(hash);
  }
  auto question = text.find('?');
  if (question != std::string::npos) {
    out.hasQuery = true;
    out.query = text.substr(question + 1);
    text.resize(question);
  }
  out.head = std::move(text);
  return out;
}

// An empty query gives no items rather than one empty item, so browserURLWhileNative does not
// begin its query with a stray "&". Empty items inside a query are kept: "a=1&&b" gives "a=1", ""
// and "b". For the last item `amp` is npos, and substr cuts the oversized length at the end of the
// text.
std::vector<std::string> items(const std::string& query) {
  std::vector<std::string> out;
  if (query.empty()) return out;
  std::size_t start = 0;
  while (true) {
    auto amp = query.find('&', start);
    out.push_back(query.substr(start, amp - start));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

std::string nameOf(const std::string& item) { return item.substr(0, item.find('=')); }

}  // namespace

bool asksForLive(std::string_view url) {
  auto parts = split(url);
  if (!parts) return false;
  for (const auto& item : items(parts->query)) {
    // The first "video" item ends the search: "video=1&video=0" gives false, "video=0&video=1"
    // true. The whole item is compared, so "video=00" gives false.
    if (nameOf(item) == "video") return item == "video=0";
  }
  return false;
}

std::string browserURLWhileNative(std::string_view url) {
  auto parts = split(url);
  if (!parts) return std::string(url);
  std::string query;
  for (const auto& item : items(parts->query)) {
    if (nameOf(item) == "video") continue;
    query += item + "&";
  }
  query += "video=0";
  return parts->head + "?" + query + parts->fragment;
}

std::string hostOf(std::string_view url) { return platform::http::hostOf(url); }

std::string originText(std::string_view url) {
  auto origin = platform::http::originOf(url);
  if (!origin) return "";
  std::string host =
      origin->host.find(':') != std::string::npos ? "[" + origin->host + "]" : origin->host;
  // Scheme and port must match as a pair: https on 443 loses its port, http on 443 keeps it. The
  // scripts compare this text strictly with location.origin, so a default port left in would make
  // them skip the player's own page.
  bool defaultPort = (origin->scheme == "https" && origin->port == 443) ||
                     (origin->scheme == "http" && origin->port == 80);
  return origin->scheme + "://" + host + (defaultPort ? "" : ":" + std::to_string(origin->port));
}

// Bytes that are not valid UTF-8 become the replacement character; with the default handler dump
// would throw on them.
std::string jsString(std::string_view text) {
  std::string json = nlohmann::json(std::string(text))
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    // "\/" reads as a plain "/" in JavaScript, but keeps a "</script>" in the text from ending a
    // script element.
    if (c == '/') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

namespace {

// The smoothness probe, in the page's own world: the program calls it there.
constexpr const char* kProbe = R"JS(
  window.__quorvelSmooth = function (ms) {
    return new Promise(function (resolve) {
      if (document.hidden) { resolve(null); return; }
      var start = -1;
      var last = 0;
      var gaps = [];
      function step(now) {
        if (start < 0) { start = now; last = now; requestAnimationFrame(step); return; }
        gaps.push(now - last);
        last = now;
        if (now - start < ms) { requestAnimationFrame(step); return; }
        var sorted = gaps.slice().sort(function (a, b) { return a - b; });
        var typical = sorted[Math.floor(sorted.length / 2)] || 16.7;
        var late = 0;
        var worst = 0;
        gaps.forEach(function (g) { if (g > 1.6 * typical) { late++; } if (g > worst) { worst = g; } });
        resolve({ n: gaps.length, late: late, worst: worst, fps: gaps.length / ((now - start) / 1000) });
      }
      requestAnimationFrame(step);
    });
  };
)JS";

// The page's own way to post, `webkit.messageHandlers.quorvel.postMessage(m)`, in the main
// frame of the player's origin only: the message goes as JSON text in a document event to the
// messaging world, which alone reaches the program. Frames have no such object.
constexpr const char* kPoster = R"JS(
    try {
      var relay = function (m) {
        document.dispatchEvent(new CustomEvent('quorvel-nachricht', { detail: JSON.stringify(m) }));
      };
      Object.defineProperty(window, 'webkit', { value: { messageHandlers: { quorvel: {
        postMessage: function (m) { try { relay(m); } catch (e) {} } } } } });
    } catch (e) {}
)JS";

// The frame-rate sampler, the error relay and the page's own messages (bounded in length), in
// the messaging world: the only scripts that can post to the program.
constexpr const char* kSamplerAndRelay = R"JS(
  // A page that floods (errors in a loop, say) is held back here already, where it costs
  // nothing but the page's own time; the program bounds what still comes once more.
  var second = 0, sent = 0;
  function post(m) {
    var now = Date.now();
    if (now - second >= 1000) { second = now; sent = 0; }
    if (++sent > 40) { return; }
    try { webkit.messageHandlers.quorvel.postMessage(m); } catch (e) {}
  }
  document.addEventListener('quorvel-nachricht', function (e) {
    var text = e.detail;
    if (typeof text !== 'string' || text.length > 2048) { return; }
    try { post(JSON.parse(text)); } catch (x) {}
  });
  function sample() {
    if (document.hidden) { return; }
    var start = performance.now();
    var frames = 0;
    function step(now) {
      frames++;
      if (now - start < 2000) { requestAnimationFrame(step); return; }
      if (document.hidden) { return; }
      post({ t: 'fps', v: frames / ((now - start) / 1000) });
    }
    requestAnimationFrame(step);
  }
  setTimeout(sample, 20000);
  setInterval(sample, 60000);
  window.addEventListener('error', function (e) {
    post({ t: 'error', m: String((e && e.message) || '').slice(0, 200) });
  });
)JS";

}  // namespace

std::string playerUserScript(const PlayerScriptInput& input) {
  std::string s = "(function () {\n";
  s += "  if (location.hostname !== " + jsString(hostOf(input.url)) + ") { return; }\n";
  s += "  var code = " + jsString(input.deviceCode) + ";\n";
  // The key goes only to the page's own origin, never to another scheme or port of the host.
  s += "  try {\n    if (location.origin === " + jsString(originText(input.url)) + ") {\n";
  // Without a key nothing is written or removed here, so a key the page stored earlier stays. The
  // try around the storage calls lets the rest of the script run when the page may not use
  // localStorage.
  if (input.deviceKey) {
    s += "      localStorage.setItem('kivora.device_key.' + code, " + jsString(*input.deviceKey) +
         ");\n";
  }
  s += "      localStorage.setItem('kivora.device_code', code);\n    }\n  } catch (e) {}\n";
  // This goes in as code, not as a literal, and outside any try: a syntax error in it would void
  // the whole script, and an exception would stop the parts below.
  if (!input.localScript.empty()) s += "  " + input.localScript + "\n";
  // A stored mode is dropped only when the address has no "video=" item. An address from
  // browserURLWhileNative has one, so the stored mode survives there.
  s += "  try {\n    if (!/[?&]video=/.test(location.search)) {\n"
       "      var mode = localStorage.getItem('quorvel.videomode');\n"
       "      if (mode === 'on' || mode === 'off') { localStorage.removeItem('quorvel.videomode'); "
       "}\n    }\n  } catch (e) {}\n";
  // The probe skips its first frame, which just sets the start. Gaps of 16, 16, 17 and 40 ms have
  // the typical value 17, so gaps above 27.2 ms count as late: one late, worst 40. A hidden page
  // gives null.
  s += kProbe;
  s += "  if (location.origin === " + jsString(originText(input.url)) + ") {\n" + kPoster + "  }\n";
  s += "})();\n";
  return s;
}

std::string playerMessageScript(std::string_view url) {
  std::string s = "(function () {\n";
  s += "  if (location.origin !== " + jsString(originText(url)) + ") { return; }\n";
  // At most 40 messages pass in a window of one second, which begins with the first post after the
  // previous window has run out; the 41st is dropped, not delayed.
  s += kSamplerAndRelay;
  s += "})();\n";
  return s;
}

}  // namespace playback
