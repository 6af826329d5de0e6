#include "core/GermanNumber.h"

#include <algorithm>
#include <cmath>

#include "core/Numbers.h"

namespace core {

std::string germanNumber(double value, int decimals) {
  if (!std::isfinite(value)) return std::string(kNoNumber);
  const int places = std::clamp(decimals, 0, 9);
  std::string text = places == 0 ? formatFixed(std::round(value), 0) : formatFixed(value, places);
  // "-0" and "-0.0": a value that rounds to zero shows no sign.
  if (text.front() == '-' && text.find_first_not_of("0.", 1) == std::string::npos) {
    text.erase(0, 1);
  }
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

}  // namespace core
