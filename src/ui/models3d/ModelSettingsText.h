#pragma once

// ui/models3d: the settings card of the 3D-model worker. GTK and gtkmm; includes ui/kit,
// app/ and lower. What the card shows is made by the plain functions here, from the
// configuration and the worker's published fields, so it is tested as a table.

#include <cstdint>
#include <optional>
#include <string>

#include "models3d/ModelService.h"
#include "ui/kit/StatusTag.h"

namespace ui::models3d {

using Phase = ::models3d::ModelService::Phase;
using Done = ::models3d::ModelService::Done;
using Tone = kit::StatusTag::Tone;

inline constexpr const char* kModelSwitchTitle = "3D-Modelle auf diesem Rechner berechnen";
inline constexpr const char* kModelSwitchExplanation =
    "Produkt-Scans aus der App erhalten hier ihr 3D-Modell in voller Qualität. Das iPhone "
    "liefert zuerst ein schnelles Modell; dieser Rechner ersetzt es danach automatisch. Der "
    "QUORVEL-Server verteilt nur die Aufgabe.";

// What the card is drawn from.
struct ModelCardFacts {
  std::optional<bool> renderModels;  // the configuration's choice; none: never chosen
  std::optional<bool> capable;       // the worker's engine; none: not known yet
  Phase phase;
  std::optional<Done> lastDone;
};

// What the card shows.
struct ModelCard {
  bool switchOn = false;
  bool switchReacts = false;
  bool statusShown = false;
  std::string tagText;
  Tone tagTone = Tone::neutral;
  std::optional<std::string> lastResult;  // none: nothing finished yet
  bool operator==(const ModelCard&) const = default;
};

// The card for these facts. The machine counts as capable only once the engine said so; one
// that is known not to be shows the "cannot" tag whatever the worker's phase, one still being
// asked shows the phase.
ModelCard modelCard(const ModelCardFacts& facts);

// The status tag of a phase: "Berechnet 3D-Modell – 42 %" in the online tone …
std::string phaseText(const Phase& phase);
Tone phaseTone(const Phase& phase);

// "Zuletzt fertig: 14:05 · 123.456 Dreiecke · 97 s": the end time in the local time zone,
// German number and time forms whatever locales the system has.
std::string lastResultText(const Done& done);
// "123.456", "-1.000.000", "999".
std::string groupedNumber(std::int64_t value);

}  // namespace ui::models3d
