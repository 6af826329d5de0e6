/*
 * Turns the worker's facts into the texts, tones and flags of the card without touching a widget.
 * modelCard() settles the capability first and asks phaseText() and phaseTone() only if the
 * machine is not known to be incapable.
 */
#include "ui/models3d/ModelSettingsText.h"

#include <chrono>
#include <ctime>

namespace ui::models3d {
namespace {

using Kind = Phase::Kind;

constexpr const char* kUnsupported =
    "Dieser Rechner kann keine 3D-Modelle berechnen (COLMAP fehlt)";

std::string shortTime(async::WallTime time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&t, &local);
  // "14:05" and its terminating zero take six of the eight bytes.
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

}  // namespace

std::string phaseText(const Phase& phase) {
  switch (phase.kind) {
    case Kind::paused:
      return "Pausiert – " + phase.reason;
    case Kind::computing:
      return "Berechnet 3D-Modell – " + std::to_string(phase.percent) + " %";
    case Kind::idle:
      return "Bereit – kein Modell ausstehend";
    case Kind::unsupported:
      return kUnsupported;
    case Kind::uploading:
      return "3D-Modell wird hochgeladen";
    case Kind::off:
      break;
  }
  return "Aus";
}

Tone phaseTone(const Phase& phase) {
  switch (phase.kind) {
    case Kind::paused:
    case Kind::unsupported:
      return Tone::warn;
    case Kind::computing:
    case Kind::idle:
    case Kind::uploading:
      return Tone::online;
    case Kind::off:
      break;
  }
  return Tone::neutral;
}

std::string groupedNumber(std::int64_t value) {
  const std::string digits = std::to_string(value);
  const std::size_t sign = value < 0 ? 1 : 0;
  std::string out = digits.substr(0, sign);
  const std::size_t count = digits.size() - sign;
  for (std::size_t i = 0; i < count; ++i) {
    // A dot precedes a digit when the digits left, itself included, are a multiple of three:
    // 1234567 has count 7, so dots come at i = 1 and i = 4, giving "1.234.567". The sign is set
    // aside beforehand, or -123 would become "-.123".
    if (i > 0 && (count - i) % 3 == 0) out += '.';
    out += digits[sign + i];
  }
  return out;
}

std::string lastResultText(const Done& done) {
  return "Zuletzt fertig: " + shortTime(done.date) + " · " + groupedNumber(done.triangles) +
         " Dreiecke · " + std::to_string(done.seconds) + " s";
}

ModelCard modelCard(const ModelCardFacts& facts) {
  ModelCard card;
  // An empty optional is unequal to true, so an engine that has not answered counts as not
  // capable; `known` keeps "not yet" apart from "cannot".
  const bool capable = facts.capable == true;
  const bool known = facts.capable.has_value();
  const bool chosen = facts.renderModels == true;
  card.switchOn = chosen && capable;
  card.switchReacts = capable;
  // A choice of true with the capability still unknown shows the row with the phase, while the
  // switch stays off and does not react.
  card.statusShown = chosen || (known && !capable);
  if (known && !capable) {
    card.tagText = kUnsupported;
    card.tagTone = Tone::warn;
  } else {
    card.tagText = phaseText(facts.phase);
    card.tagTone = phaseTone(facts.phase);
  }
  if (facts.lastDone) card.lastResult = lastResultText(*facts.lastDone);
  return card;
}

}  // namespace ui::models3d
