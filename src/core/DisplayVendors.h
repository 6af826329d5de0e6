#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/DisplayInfo.h"

namespace core {

// The three-letter PNP manufacturer code packed into a vendor number (three 5-bit letters,
// bits 10-14, 5-9 and 0-4; higher bits are ignored), or none when a letter is out of range.
std::optional<std::string> pnpCode(std::uint32_t vendorID);

// Manufacturer names by PNP code, built once.
const std::map<std::string, std::string>& vendorNames();

// The display's manufacturer: the table's name, else the bare code, else "Hersteller unbekannt".
std::string vendorName(const DisplayInfo& display);

}  // namespace core
