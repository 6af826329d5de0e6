#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "async/Clock.h"
#include "pagevideo/service/PageVideoService.h"
#include "ui/kit/StatusTag.h"

namespace ui::shell {

// The settings page's and the PIN views' texts, made from plain values.

// "4K" from 2160, "1440p" from 1440, else "Full HD".
std::string resolutionLabel(int height);

struct StatusLine {
  std::string text;
  kit::StatusTag::Tone tone;
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};
// The page-video service's state in one line, with the tone of its tag.
StatusLine statusLine(const pagevideo::PageVideoService::Phase& phase, std::int64_t activeCount);

// "Zuletzt fertig: 14:05 · 4K · 59 s": the finish time as 24-hour local time, whole seconds.
std::string lastDoneLine(const pagevideo::PageVideoService::Done& done);

// "QUORVEL Vistaro 1.2.3 · host"; a missing part stays empty.
std::string versionLine(const std::string& version, const std::string& serverBase);

// The host of an address; empty when it has none.
std::string hostOf(const std::string& address);

// The sign-in form's footer: the server's host, else `defaultHost`.
std::string signUpLine(const std::string& serverBase, const std::string& defaultHost);

// ---- The admin PIN ----
inline constexpr int kMinPinLength = 4;
// The characters a person sees ("e" with a combining accent is one).
int pinLength(const std::string& pin);
// Whether "PIN speichern" can be pressed.
bool pinSavable(const std::string& pin, const std::string& repeat);
// Why the entries cannot be stored; none when they can.
std::optional<std::string> pinEntryError(const std::string& pin, const std::string& repeat);

// The PIN prompt's message after a refused PIN: the wrong-PIN text, or while PINs are blocked
// (`blockLeft`) when it may be tried again.
std::string unlockMessage(std::optional<async::Duration> blockLeft);

}  // namespace ui::shell
