/*
 * Builds the sign-in page as one string: fixed HTML and script text in two raw pieces, with the
 * token set between them as a script literal. In the browser the script checks the state from its
 * own address first, and a click then hands state and token to the program through the callback
 * address.
 */
#include "support/DemoLoginPage.h"

#include <nlohmann/json.hpp>

namespace testsupport {

std::string demoLoginPage(const std::string& token) {
  // The token as a script string: JSON escapes every character that could end it.
  std::string literal = nlohmann::json(token).dump();
  // JSON leaves slashes as they are, so a "</" in the token could close the script element early.
  // Each one becomes "<\/", which a script string reads as the same two characters: a</b turns
  // into a<\/b.
  std::string::size_type at = 0;
  while ((at = literal.find("</", at)) != std::string::npos) literal.replace(at, 2, "<\\/");
  // The literal brings its own quotes, so the text around it has none. A state that is empty,
  // longer than 128 characters or holds anything but letters, digits, - and _ disables the button,
  // and the script returns before it adds the click handler.
  return R"HTML(<!doctype html>
<html lang="de">
<head>
<meta charset="utf-8">
<title>QUORVEL – Anmeldung (Übungsserver)</title>
<style>
  html, body { margin: 0; height: 100%; background: #17181a; color: #f2f2f2;
               font-family: sans-serif; }
  main { max-width: 420px; margin: 12vh auto; padding: 24px; background: #232528;
         border-radius: 8px; }
  h1 { font-size: 22px; margin: 0 0 12px; color: #c8fa36; }
  p { font-size: 15px; line-height: 1.4; color: #c8c8c8; }
  button { width: 100%; height: 44px; font-size: 16px; border: none; border-radius: 6px;
           background: #c8fa36; color: #0e1012; cursor: pointer; }
  button:disabled { opacity: 0.4; }
  #fehler { color: #ff534a; }
</style>
</head>
<body>
<main>
  <h1>Anmeldung beim Übungsserver</h1>
  <p>Dieser Übungsserver spielt die Anmeldung mit <span id="anbieter">Apple oder Google</span>
     nur nach: Ein Klick meldet QUORVEL Vistaro mit dem Übungskonto an.</p>
  <button id="anmelden" autofocus>Mit dem Übungskonto anmelden</button>
  <p id="fehler"></p>
</main>
<script>
(function () {
  const token = )HTML" +
         literal + R"HTML(;
  const query = new URLSearchParams(location.search);
  const state = query.get("state") || "";
  const provider = query.get("provider");
  const names = { apple: "Apple", google: "Google" };
  if (names[provider]) document.getElementById("anbieter").textContent = names[provider];
  const button = document.getElementById("anmelden");
  if (!/^[A-Za-z0-9_-]{1,128}$/.test(state)) {
    button.disabled = true;
    document.getElementById("fehler").textContent =
        "Diese Seite öffnet QUORVEL Vistaro selbst: Starten Sie die Anmeldung im Programm.";
    return;
  }
  button.addEventListener("click", function () {
    location.href = "quorvel-vt://auth?state=" + encodeURIComponent(state) +
                    "&token=" + encodeURIComponent(token);
  });
  button.focus();
})();
</script>
</body>
</html>
)HTML";
}

}  // namespace testsupport
