#pragma once

// diagnostics: the system check (its rows and fixes) and the hardware snapshot of this
// machine. Includes playback/, server/, core/, platform/ and async/ only; no GTK.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace diagnostics {

// One row of the system check: what was checked, how it stands, a German text and the fix
// offered for it, if any.
struct Check {
  // In rising severity.
  enum class Status { ok, info, warn, fail };

  // The fixes the user can start from a row. Three name a screen by its device ID.
  struct Reload {
    std::string deviceID;
    bool operator==(const Reload&) const = default;
  };
  struct Start {
    std::string deviceID;
    bool operator==(const Start&) const = default;
  };
  struct UseVideo {
    std::string deviceID;
    bool operator==(const UseVideo&) const = default;
  };
  // A web page, or a desktop entry's ID ("gnome-display-panel.desktop") of a settings panel.
  struct OpenURL {
    std::string address;
    std::string label;  // the button's text
    bool operator==(const OpenURL&) const = default;
  };
  struct SelectDisplay {
    std::string displayKey;
    bool operator==(const SelectDisplay&) const = default;
  };
  struct SignIn {
    bool operator==(const SignIn&) const = default;
  };
  struct EnableAutostart {
    bool operator==(const EnableAutostart&) const = default;
  };
  struct OpenLoginItems {
    bool operator==(const OpenLoginItems&) const = default;
  };
  struct SetPIN {
    bool operator==(const SetPIN&) const = default;
  };
  using Fix = std::variant<Reload, Start, UseVideo, OpenURL, SelectDisplay, SignIn, EnableAutostart,
                           OpenLoginItems, SetPIN>;

  std::string id;     // stable key of the row within one run ("net", "d-" + display key ...)
  std::string group;  // the section the row is shown in
  std::string title;
  Status status = Status::info;
  std::string detail;
  std::optional<Fix> fix;

  bool operator==(const Check&) const = default;
};

// The rows with a hint (warn or fail), in their order.
inline std::vector<Check> problemRows(const std::vector<Check>& rows) {
  std::vector<Check> out;
  for (const auto& row : rows) {
    if (row.status == Check::Status::warn || row.status == Check::Status::fail) out.push_back(row);
  }
  return out;
}

}  // namespace diagnostics
