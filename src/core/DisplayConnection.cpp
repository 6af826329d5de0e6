#include "core/DisplayConnection.h"

#include <cstdio>

namespace core {

std::string transportLabel(const std::string& downstream, const std::string& upstream) {
  if (downstream == "HDMI") return "HDMI";
  if (downstream == "DP") return "DisplayPort über USB-C / Thunderbolt";
  if (!downstream.empty()) return downstream;
  return upstream.empty() ? "Unbekannt" : upstream;
}

namespace {

// A display on a DisplayLink connector hangs on a DisplayLink device: the one behind the
// connector when it is known, else the first the snapshot lists (a guess among several).
void displayLinkAdapter(DisplayInfo& d, const Transport& t,
                        const std::optional<HardwareSnapshot>& snapshot) {
  if (!t.adapter.empty()) {
    d.adapter = t.adapter;
  } else if (snapshot && !snapshot->displayLinkDevices.empty()) {
    d.adapter = snapshot->displayLinkDevices.front();
    d.adapterIsGuess = snapshot->displayLinkDevices.size() > 1;
  }
}

void guessAdapter(DisplayInfo& d, const std::optional<HardwareSnapshot>& snapshot) {
  if (d.connection == "DisplayLink") return;
  if (snapshot && snapshot->thunderboltDevices.size() == 1) {
    d.adapter = snapshot->thunderboltDevices.front();
    d.adapterIsGuess = true;
  }
}

}  // namespace

void applyConnection(DisplayInfo& d, const std::vector<Transport>& transports,
                     const std::optional<HardwareSnapshot>& snapshot) {
  d.connection.reset();
  d.adapter.reset();
  d.adapterIsGuess = false;
  if (d.isBuiltin) {
    d.connection = "Integriert";
    return;
  }
  for (const auto& t : transports) {
    if (t.vendor == d.vendorID && t.model == d.modelID && (d.serial == 0 || t.serial == d.serial)) {
      d.connection = t.label;
      if (t.label == "DisplayLink") {
        displayLinkAdapter(d, t, snapshot);
      } else {
        guessAdapter(d, snapshot);
      }
      return;
    }
  }
  if (!snapshot) return;
  char id[24];
  std::snprintf(id, sizeof id, "%x-%x", d.vendorID, d.modelID);
  if (auto it = snapshot->displayConnections.find(id); it != snapshot->displayConnections.end()) {
    d.connection = it->second;
    guessAdapter(d, snapshot);
    return;
  }
  // A display without a connector of its own, on a machine that lists connectors, is taken to
  // be driven by DisplayLink.
  if (!transports.empty() && !snapshot->displayLinkDevices.empty()) {
    d.connection = "DisplayLink";
    d.adapter = snapshot->displayLinkDevices.front();
    d.adapterIsGuess = snapshot->displayLinkDevices.size() > 1;
    return;
  }
  guessAdapter(d, snapshot);
}

}  // namespace core
