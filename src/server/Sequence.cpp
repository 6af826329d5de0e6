/*
 * Reads a page sequence so that a bad member costs as little as possible: the defaults of
 * `Sequence` and `Page` stand until a usable value replaces them. Only a body that is no object
 * throws. A page without a text ID is left out, while the others keep their order.
 */
#include "server/Sequence.h"

#include <cmath>

namespace server {

namespace {
constexpr double kMinRatio = 0.01;
constexpr double kMaxRatio = 100;
constexpr std::int64_t kMaxDuration = 1'000'000'000;
}  // namespace

Sequence Sequence::fromJson(const Json& body) {
  json::object(body, "Seitenfolge");
  Sequence s;
  if (auto it = body.find("kind"); it != body.end() && it->is_string()) s.kind = *it;
  if (auto it = body.find("name"); it != body.end() && it->is_string()) s.name = *it;
  // A ratio no screen can have counts as none given.
  if (auto it = body.find("ratio"); it != body.end()) {
    if (auto ratio = json::number(*it, true); ratio && *ratio >= kMinRatio && *ratio <= kMaxRatio) {
      s.ratio = *ratio;
    }
  }
  auto pages = body.find("pages");
  if (pages == body.end() || !pages->is_array()) return s;
  for (const auto& element : *pages) {
    // Checked before any page is read: a list such as [{"id": "a"}, 5] gives no pages at all, but
    // kind, name and ratio are kept.
    if (!element.is_object()) return Sequence{s.kind, s.name, s.ratio, {}};
  }
  for (const auto& element : *pages) {
    auto id = element.find("id");
    if (id == element.end() || !id->is_string()) continue;
    Page page;
    page.id = *id;
    if (auto it = element.find("name"); it != element.end() && it->is_string()) page.name = *it;
    // So does a display time beyond a billion seconds.
    if (auto it = element.find("duration_sec"); it != element.end()) {
      // Out of range leaves the default of 15 seconds; zero or a negative time within the bounds
      // is passed on as sent.
      if (auto duration = json::truncatedInt(*it, -kMaxDuration, kMaxDuration, true)) {
        page.duration = *duration;
      }
    }
    if (auto it = element.find("schedule"); it != element.end() && it->is_object()) {
      page.schedule = *it;
    }
    // Keeps the element as sent, including members that were not read or had an unusable type.
    page.raw = element;
    s.pages.push_back(std::move(page));
  }
  return s;
}

}  // namespace server
