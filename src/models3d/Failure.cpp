/*
 * Builds the text that what() returns for a failure. The constructor has to hand
 * std::runtime_error a finished string, so textOf works from the constructor's parameters, before
 * kind_ and value_ are set.
 */
#include "models3d/Failure.h"

#include "core/Numbers.h"

namespace models3d::PhotogrammetryCore {
namespace {

std::string textOf(Failure::Kind kind, double value) {
  std::string text(caseName(kind));
  if (kind == Failure::Kind::badAlignment || kind == Failure::Kind::incomplete) {
    text += "(" + core::formatNumber(value) + ")";
  }
  return text;
}

}  // namespace

Failure::Failure(Kind kind, double value, std::string detail)
    : std::runtime_error(textOf(kind, value)),
      kind_(kind),
      value_(value),
      detail_(std::move(detail)) {}

std::string_view caseName(Failure::Kind kind) {
  switch (kind) {
    case Failure::Kind::badAlignment:
      return "badAlignment";
    case Failure::Kind::incomplete:
      return "incomplete";
    case Failure::Kind::unsupported:
      return "unsupported";
    case Failure::Kind::tooFewPhotos:
      return "tooFewPhotos";
    case Failure::Kind::noPoses:
      return "noPoses";
    case Failure::Kind::noMesh:
      return "noMesh";
    case Failure::Kind::noTexture:
      return "noTexture";
  }
  // The switch has no default label, so a compiler can warn about a kind without a case; this line
  // serves values outside the enum.
  return "unknown";
}

}  // namespace models3d::PhotogrammetryCore
