#pragma once

// diagnostics: the system check (its rows and fixes) and the hardware snapshot of this
// machine. Includes playback/, server/, core/, platform/ and async/ only; no GTK.

#include <optional>
#include <string>

namespace diagnostics {

// One row of the system check: what was checked, how it stands, a German text and the fix
// offered for it, if any.
struct Check {
  enum class Status { ok, warning, problem, info };

  std::string id;     // stable name of the check, for the fixes and the views
  std::string group;  // the section the row is shown in
  Status status = Status::info;
  std::string title;
  std::string detail;
  std::optional<std::string> fix;  // the name of the fix offered, none when there is none

  bool operator==(const Check&) const = default;
};

}  // namespace diagnostics
