/*
 * Turns loosely typed JSON, from a poll reply or a stored file, into a ScreenState and back. Both
 * entry points first check their envelope, the status or the screen code, and then share read()
 * for the fields. Fields of the wrong type keep their defaults instead of failing the whole
 * object.
 */
#include "playback/ScreenState.h"

#include "server/Json.h"

namespace playback {

using Json = nlohmann::json;

namespace {

// Null for a non-object as well as for a missing key, so callers can chain lookups. The pointer
// refers into `object` and lives no longer than it.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// "rev", "pages", "viewport" and "sync" of a reply or of the stored file; a sync anchor counts
// only beside a readable viewport.
ScreenState read(const Json& object) {
  ScreenState state;
  if (const Json* rev = member(object, "rev"); rev && rev->is_string()) {
    state.rev = rev->get<std::string>();
  }
  if (const Json* pages = member(object, "pages"); pages && pages->is_array()) {
    state.pages = *pages;
  }
  state.viewport = WallViewport::parse(member(object, "viewport"));
  const Json* sync = member(object, "sync");
  const Json* anchor = sync ? member(*sync, "anchor_ms") : nullptr;
  // A missing or unreadable anchor becomes 0, which the test below treats as no anchor.
  const double anchorMs = anchor ? server::json::number(*anchor, false).value_or(0) : 0;
  if (state.viewport && anchorMs > 0) state.syncAnchorMs = anchorMs;
  return state;
}

}  // namespace

ScreenState ScreenState::fromStored(std::string_view text, const std::string& code) {
  auto parsed = server::json::parse(text);
  if (!parsed || !parsed->is_object()) return {};
  const Json* stored = member(*parsed, "code");
  if (!stored || !stored->is_string() || stored->get<std::string>() != code) return {};
  ScreenState state = read(*parsed);
  // A file edited beyond what a reply could bring is not played.
  if (state.pages.size() > kMaxPlanPages) state.pages = Json::array();
  return state;
}

// The keys are those read() looks up, plus the "code" that fromStored compares; change both sides
// together.
Json ScreenState::stored(const std::string& code) const {
  Json out{{"code", code}, {"rev", rev}, {"pages", pages}};
  if (viewport) {
    const WallViewport& v = *viewport;
    out["viewport"] = {{"x", v.x},
                       {"y", v.y},
                       {"w", v.w},
                       {"h", v.h},
                       {"canvas_w", v.canvasW},
                       {"canvas_h", v.canvasH},
                       {"index", v.index},
                       {"count", v.count}};
  }
  if (syncAnchorMs > 0) out["sync"] = {{"anchor_ms", syncAnchorMs}};
  return out;
}

ScreenReply ScreenReply::parse(const Json& body) {
  ScreenReply reply;
  if (const Json* status = member(body, "status"); status && status->is_string()) {
    reply.status = status->get<std::string>();
  }
  if (reply.status != "ok") return reply;
  const Json* pages = member(body, "pages");
  // Too long a list is refused whole, not cut. The status stays "ok" and the state empty, so a
  // caller has to look at `refusal` before taking the state.
  if (pages && pages->is_array() && pages->size() > kMaxPlanPages) {
    reply.refusal =
        std::to_string(pages->size()) + " Seiten, höchstens " + std::to_string(kMaxPlanPages);
    return reply;
  }
  reply.state = read(body);
  return reply;
}

}  // namespace playback
