#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/AppConfig.h"
#include "core/DisplayInfo.h"

namespace core {

// Which saved assignment belongs to which present display: deviceID -> display key. Three passes
// in saved order, each taking displays out of the pool: same key; same vendor, model and
// non-zero serial (nearest); same vendor and model where either serial is 0 (nearest). An
// assignment missing from the result has no display now. `displays` must have unique keys.
std::map<std::string, std::string> matchAssignments(const std::vector<Assignment>& assignments,
                                                    const std::vector<DisplayInfo>& displays);

// The candidate nearest to the fingerprint's position (|dx| + |dy|); on a tie the smaller key.
std::optional<DisplayInfo> closestDisplay(const DisplayFingerprint& fingerprint,
                                          const std::vector<DisplayInfo>& candidates);

}  // namespace core
