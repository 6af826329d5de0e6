#pragma once

// The 3D computation's own error. Its text is the case name, with the number in parentheses
// for badAlignment and incomplete ("badAlignment(41.7)"); that is what the job loop logs and
// reports. `detail` says in German what exactly was wrong, where the code knows it.

#include <stdexcept>
#include <string>
#include <string_view>

namespace models3d::PhotogrammetryCore {

class Failure : public std::runtime_error {
 public:
  enum class Kind {
    badAlignment,
    incomplete,
    unsupported,
    tooFewPhotos,
    noPoses,
    noMesh,
    noTexture
  };

  // badAlignment: the alignment's rms in millimetres; incomplete: the covered fraction.
  Failure(Kind kind, double value = 0, std::string detail = {});

  static Failure noMesh(std::string detail = {}) {
    return Failure(Kind::noMesh, 0, std::move(detail));
  }
  static Failure noTexture(std::string detail = {}) {
    return Failure(Kind::noTexture, 0, std::move(detail));
  }
  static Failure incomplete(double coverage) { return Failure(Kind::incomplete, coverage); }
  static Failure badAlignment(double millimetres) {
    return Failure(Kind::badAlignment, millimetres);
  }

  Kind kind() const { return kind_; }
  double value() const { return value_; }
  const std::string& detail() const { return detail_; }
  // "noMesh", "incomplete(0.7499)" ...
  std::string text() const { return what(); }

 private:
  Kind kind_;
  double value_;
  std::string detail_;
};

std::string_view caseName(Failure::Kind kind);

}  // namespace models3d::PhotogrammetryCore
