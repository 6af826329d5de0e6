/*
 * Turns an exception from the platform's autostart entry into a logged, returned error text, so a
 * caller handles a value; an empty optional means success.
 */
#include "app/Autostart.h"

#include <stdexcept>

#include "platform/AutostartEntry.h"

namespace app {

std::optional<std::string> setAutostart(bool on, core::Log& log) {
  try {
    platform::setAutostartEntry(on);
  } catch (const std::exception& error) {
    log.error(std::string("Autostart konnte nicht aktualisiert werden: ") + error.what());
    return std::string(error.what());
  }
  log.info(std::string("Autostart: ") + (on ? "an" : "aus"));
  return std::nullopt;
}

bool autostartOn() { return platform::autostartEnabled(); }

}  // namespace app
