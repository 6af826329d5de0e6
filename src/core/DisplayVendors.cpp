/*
 * Derives a readable manufacturer name from a display's numeric vendor ID. The ID is unpacked into
 * a three-letter code, which is then looked up in a fixed table.
 */
#include "core/DisplayVendors.h"

namespace core {

std::optional<std::string> pnpCode(std::uint32_t vendorID) {
  std::string code;
  // Each letter takes five bits, the first one highest, with 1 for A. For 0x10AC the values are 4,
  // 5 and 12, giving "DEL". Higher bits are ignored.
  for (int shift : {10, 5, 0}) {
    unsigned letter = (vendorID >> shift) & 0x1F;
    // Values outside 1 to 26 are no letter, so a vendor ID of 0 yields no code.
    if (letter == 0 || letter > 26) return std::nullopt;
    code += static_cast<char>('A' + letter - 1);
  }
  return code;
}

const std::map<std::string, std::string>& vendorNames() {
  // Built once, on the first call; the returned reference stays valid afterwards.
  static const std::map<std::string, std::string> names = {
      {"APP", "Apple"},        {"SAM", "Samsung"},  {"GSM", "LG"},
      {"LGD", "LG Display"},   {"DEL", "Dell"},     {"HWP", "HP"},
      {"HPN", "HP"},           {"LEN", "Lenovo"},   {"ACI", "ASUS"},
      {"AUS", "ASUS"},         {"ACR", "Acer"},     {"BOE", "BOE"},
      {"AUO", "AU Optronics"}, {"BNQ", "BenQ"},     {"PHL", "Philips"},
      {"AOC", "AOC"},          {"ENC", "EIZO"},     {"EIZ", "EIZO"},
      {"VSC", "ViewSonic"},    {"SNY", "Sony"},     {"NEC", "NEC"},
      {"IVM", "iiyama"},       {"MSI", "MSI"},      {"SHP", "Sharp"},
      {"MEI", "Panasonic"},    {"MAX", "Belinea"},  {"HEC", "Hisense"},
      {"TCL", "TCL"},          {"XMI", "Xiaomi"},   {"GBT", "Gigabyte"},
      {"TSB", "Toshiba"},      {"HKC", "HKC"},      {"VIZ", "Vizio"},
      {"MED", "Medion"},       {"GRU", "Grundig"},  {"LOE", "Loewe"},
      {"HSE", "Hisense"},      {"SKY", "Skyworth"}, {"CMN", "Chimei Innolux"},
  };
  return names;
}

std::string vendorName(const DisplayInfo& display) {
  auto code = pnpCode(display.vendorID);
  if (!code) return "Hersteller unbekannt";
  auto it = vendorNames().find(*code);
  // A valid code missing from the table is shown as it is.
  return it != vendorNames().end() ? it->second : *code;
}

}  // namespace core
