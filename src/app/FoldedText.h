#pragma once

#include <string>
#include <string_view>

namespace app {

// The text in Unicode case folding (GLib's), composed: "Ä" and "ä" give the same text, "ß"
// and "SS" too, whatever the locale. Compares e-mail addresses and sorts names; comparing the
// folded texts bytewise orders them by code point. Broken UTF-8 is repaired first.
std::string foldedText(std::string_view text);

}  // namespace app
