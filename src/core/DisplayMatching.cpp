/*
 * Assigns present displays to saved assignments by elimination. All passes share a pool of free
 * displays and a result map: a match enters the result and leaves the pool, so no display is given
 * out twice. The passes run from the strictest rule to the loosest, and their order decides who
 * wins.
 */
#include "core/DisplayMatching.h"

#include <cstdlib>
#include <functional>

namespace core {

namespace {

std::int64_t distance(const DisplayFingerprint& f, const DisplayInfo& d) {
  return std::llabs(d.x - f.x) + std::llabs(d.y - f.y);
}

// Matches every still unmatched assignment (in saved order) whose pool candidates pass `fits`
// to the nearest of them.
void matchNearest(const std::vector<Assignment>& assignments,
                  std::map<std::string, DisplayInfo>& pool,
                  std::map<std::string, std::string>& result,
                  const std::function<bool(const Assignment&, const DisplayInfo&)>& fits,
                  const std::function<bool(const Assignment&)>& takesPart) {
  for (const auto& a : assignments) {
    // An assignment matched in an earlier pass is skipped, and so is a later one with the same
    // deviceID.
    if (result.count(a.deviceID) || !takesPart(a)) continue;
    std::vector<DisplayInfo> candidates;
    for (const auto& [key, d] : pool) {
      if (fits(a, d)) candidates.push_back(d);
    }
    if (auto best = closestDisplay(a.fingerprint, candidates)) {
      result[a.deviceID] = best->key;
      // `best` holds a copy, so its key stays valid while the pool entry is destroyed.
      pool.erase(best->key);
    }
  }
}

}  // namespace

std::optional<DisplayInfo> closestDisplay(const DisplayFingerprint& fingerprint,
                                          const std::vector<DisplayInfo>& candidates) {
  if (candidates.empty()) return std::nullopt;
  const DisplayInfo* best = &candidates.front();
  for (const auto& c : candidates) {
    auto dc = distance(fingerprint, c), db = distance(fingerprint, *best);
    // The key decides ties, so the result does not depend on the order of the candidates.
    if (dc < db || (dc == db && c.key < best->key)) best = &c;
  }
  return *best;
}

std::map<std::string, std::string> matchAssignments(const std::vector<Assignment>& assignments,
                                                    const std::vector<DisplayInfo>& displays) {
  std::map<std::string, DisplayInfo> pool;
  for (const auto& d : displays) pool.emplace(d.key, d);
  std::map<std::string, std::string> result;

  // This pass finishes for all assignments before any search by distance, so a looser match cannot
  // take a display whose key another assignment saved.
  for (const auto& a : assignments) {
    if (result.count(a.deviceID)) continue;
    if (auto it = pool.find(a.displayKey); it != pool.end()) {
      // The key must be copied before the erase, which invalidates `it`.
      result[a.deviceID] = it->first;
      pool.erase(it);
    }
  }
  auto sameModel = [](const Assignment& a, const DisplayInfo& d) {
    return d.vendorID == a.fingerprint.vendorID && d.modelID == a.fingerprint.modelID;
  };
  matchNearest(
      assignments, pool, result,
      [&](const Assignment& a, const DisplayInfo& d) {
        return sameModel(a, d) && d.serial == a.fingerprint.serial;
      },
      [](const Assignment& a) { return a.fingerprint.serial != 0; });
  matchNearest(
      assignments, pool, result,
      [&](const Assignment& a, const DisplayInfo& d) {
        // Two different non-zero serials never match here: a saved 5 can take a display reporting
        // 0, but not one reporting 7.
        return sameModel(a, d) && (a.fingerprint.serial == 0 || d.serial == 0);
      },
      [](const Assignment&) { return true; });
  return result;
}

}  // namespace core
