/*
 * Builds the German interface texts from plain values: service state, finish record, server
 * address, PIN entries and block time. Nothing is kept between calls, so callers can ask again
 * whenever a value changes. pinSavable() and pinEntryError() both measure the PIN with
 * pinLength(), so the button and the error text agree on what counts as long enough.
 */
#include "ui/shell/SettingsText.h"

#include <chrono>
#include <memory>
#include <vector>

#include <glib.h>
#include <pango/pango.h>

#include "platform/http/Url.h"

namespace ui::shell {

using Kind = pagevideo::PageVideoService::Phase::Kind;
using Tone = kit::StatusTag::Tone;

std::string resolutionLabel(int height) {
  if (height >= 2160) return "4K";
  if (height >= 1440) return "1440p";
  return "Full HD";
}

StatusLine statusLine(const pagevideo::PageVideoService::Phase& phase, std::int64_t activeCount) {
  switch (phase.kind) {
    case Kind::paused:
      return {"Pausiert – " + phase.reason, Tone::warn};
    case Kind::rendering: {
      std::string text = "Berechnet " + resolutionLabel(phase.height) + "-Video – " +
                         std::to_string(phase.percent) + " %";
      // One active video is the normal case and gets no suffix; from two on, the count is added,
      // such as " (2 zugleich)".
      if (activeCount >= 2) text += " (" + std::to_string(activeCount) + " zugleich)";
      return {text, Tone::online};
    }
    case Kind::idle:
      return {"Bereit – kein Video ausstehend", Tone::online};
    case Kind::uploading:
      return {"Video wird hochgeladen", Tone::online};
    // Leaves the switch for the "Aus" line below, which also serves a kind without a case of its
    // own.
    case Kind::off:
      break;
  }
  return {"Aus", Tone::neutral};
}

std::string lastDoneLine(const pagevideo::PageVideoService::Done& done) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(done.date.time_since_epoch());
  std::string time;
  // GLib returns null for a time it cannot represent; the time then stays empty and the rest of
  // the line is still built.
  if (GDateTime* local = g_date_time_new_from_unix_local(seconds.count())) {
    // Hours and minutes as digits: the same in every locale.
    char text[8];
    g_snprintf(text, sizeof text, "%02d:%02d", g_date_time_get_hour(local),
               g_date_time_get_minute(local));
    time = text;
    g_date_time_unref(local);
  }
  // Zero and negative durations show as 0, and the cast drops a fraction: 59.8 gives 59.
  long long whole = done.seconds > 0 ? static_cast<long long>(done.seconds) : 0;
  return "Zuletzt fertig: " + time + " · " + resolutionLabel(done.height) + " · " +
         std::to_string(whole) + " s";
}

std::string hostOf(const std::string& address) { return platform::http::hostOf(address); }

std::string versionLine(const std::string& version, const std::string& serverBase) {
  return "QUORVEL Vistaro " + version + " · " + hostOf(serverBase);
}

std::string signUpLine(const std::string& serverBase, const std::string& defaultHost) {
  std::string host = hostOf(serverBase);
  if (host.empty()) host = defaultHost;
  return "Noch kein QUORVEL-Konto? Registrieren Sie sich auf " + host + ".";
}

int pinLength(const std::string& pin) {
  if (pin.empty()) return 0;
  const char* text = pin.c_str();
  // Pango needs valid UTF-8, so other input is measured in bytes instead.
  if (!g_utf8_validate(text, static_cast<gssize>(pin.size()), nullptr)) {
    return static_cast<int>(pin.size());
  }
  glong characters = g_utf8_strlen(text, static_cast<gssize>(pin.size()));
  // Pango fills one entry per character plus one for the end position. "e" with a combining accent
  // is 2 characters and 3 entries; only entries 0 and 2 are cursor positions, and the loop stops
  // before entry 2, so the result is 1.
  std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(characters) + 1);
  pango_get_log_attrs(text, static_cast<int>(pin.size()), -1, pango_language_from_string("de"),
                      attrs.data(), static_cast<int>(attrs.size()));
  // A cluster starts at every cursor position but the end.
  int clusters = 0;
  for (glong i = 0; i < characters; ++i) {
    if (attrs[static_cast<std::size_t>(i)].is_cursor_position) ++clusters;
  }
  return clusters;
}

bool pinSavable(const std::string& pin, const std::string& repeat) {
  // A differing repeat still enables the button; pinEntryError() then reports the mismatch.
  return pinLength(pin) >= kMinPinLength && !repeat.empty();
}

std::optional<std::string> pinEntryError(const std::string& pin, const std::string& repeat) {
  // Length comes before equality, so a short PIN gets this text even if the repeat differs too.
  // The 4 is written out and must change together with kMinPinLength.
  if (pinLength(pin) < kMinPinLength) return "Die PIN muss mindestens 4 Zeichen enthalten.";
  if (pin != repeat) return "Die PIN-Eingaben stimmen nicht überein.";
  return std::nullopt;
}

std::string unlockMessage(std::optional<async::Duration> blockLeft) {
  if (!blockLeft) return "Die eingegebene PIN ist nicht korrekt.";
  constexpr auto kMinute = std::chrono::minutes(1);
  if (*blockLeft <= kMinute) {
    return "Zu viele fehlgeschlagene Versuche. Versuchen Sie es in einer Minute erneut.";
  }
  // Rounds up to whole minutes by adding a minute less one tick: 61 s gives 2, exactly 120 s also
  // gives 2. At 59 min 1 s the result is 60, which takes the hour text.
  auto minutes = (*blockLeft + kMinute - async::Duration(1)) / kMinute;
  if (minutes >= 60) {
    return "Zu viele fehlgeschlagene Versuche. Versuchen Sie es in einer Stunde erneut.";
  }
  return "Zu viele fehlgeschlagene Versuche. Versuchen Sie es in " + std::to_string(minutes) +
         " Minuten erneut.";
}

}  // namespace ui::shell
