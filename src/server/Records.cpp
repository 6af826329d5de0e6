/*
 * Builds the server's records from parsed JSON. Each `fromJson` first makes sure it has an object,
 * then reads the members it knows. The readers nest: a reply hands its inner object to that
 * record's own reader, and `requireList` does so for each element, so an error deep inside travels
 * up and ends the whole reply. The one catch on that way is in `RemoteDevice::fromJson`. No state
 * is kept between calls.
 */
#include "server/Records.h"

namespace server {

using namespace json;

namespace {
// Counts of pages and estimates in seconds: generous bounds that no real account reaches.
constexpr std::int64_t kMaxCount = 1'000'000;
constexpr std::int64_t kMaxTier = 100'000;
constexpr std::int64_t kMaxSeconds = 1'000'000'000;

// Null counts as missing. The result refers into `j` and is valid only as long as `j` lives.
const Json& requireMember(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) throw DecodeError(std::string("\"") + key + "\" fehlt");
  return *it;
}

// `T` needs a static `fromJson`. An empty array gives an empty vector, but a missing one throws,
// and the first element that throws ends the reading with no partial list.
template <class T>
std::vector<T> requireList(const Json& j, const char* key) {
  const Json& list = requireMember(j, key);
  if (!list.is_array()) throw DecodeError(std::string("\"") + key + "\" ist keine Liste");
  std::vector<T> out;
  out.reserve(list.size());
  for (const auto& element : list) out.push_back(T::fromJson(element));
  return out;
}
}  // namespace

Tenant Tenant::fromJson(const Json& j) {
  object(j, "tenant");
  // The values go in by position, so they must follow the order of the fields: swapping `id` and
  // `email` in the struct would still compile and mix the two up.
  return {requireString(j, "id"), optionalString(j, "name"), requireString(j, "email")};
}

AuthConfig AuthConfig::fromJson(const Json& j) {
  object(j, "Anmeldekonfiguration");
  return {optionalString(j, "play_url")};
}

RemoteDevice::Prerender RemoteDevice::Prerender::fromJson(const Json& j) {
  object(j, "prerender");
  Prerender p;
  // The two counts are bounded separately and not compared; `statusText` takes a `ready` above
  // `total` as finished.
  p.total = requireInt(j, "total", 0, kMaxCount);
  p.ready = requireInt(j, "ready", 0, kMaxCount);
  p.showing = optionalInt(j, "showing", 0, kMaxCount);
  p.tier = optionalInt(j, "tier", 0, kMaxTier);
  auto working = j.find("working");
  if (working != j.end() && !working->is_null()) {
    object(*working, "working");
    // An empty object still sets `working`, with both texts absent; `statusText` then uses its
    // default words.
    p.working = Working{optionalString(*working, "name"), optionalString(*working, "by")};
  }
  p.waiting_for = optionalString(j, "waiting_for");
  // A negative estimate is accepted; `statusText` shows it as about one minute.
  p.eta_sec = optionalInt(j, "eta_sec", -kMaxSeconds, kMaxSeconds);
  return p;
}

RemoteDevice RemoteDevice::fromJson(const Json& j) {
  object(j, "device");
  RemoteDevice d;
  d.id = requireString(j, "id");
  d.device_code = requireString(j, "device_code");
  d.name = optionalString(j, "name");
  d.online = requireBool(j, "online");
  auto ids = j.find("page_ids");
  // Absent and empty stay distinct: a missing or null member leaves `page_ids` unset, while []
  // gives a list without entries.
  if (ids != j.end() && !ids->is_null()) {
    if (!ids->is_array()) throw DecodeError("\"page_ids\" ist keine Liste");
    std::vector<std::string> list;
    for (const auto& id : *ids) {
      if (!id.is_string()) throw DecodeError("\"page_ids\" enthält etwas anderes als Text");
      list.push_back(id.get<std::string>());
    }
    d.page_ids = std::move(list);
  }
  d.orientation = optionalString(j, "orientation");
  d.group_id = optionalString(j, "group_id");
  d.player_id = optionalString(j, "player_id");
  d.user_agent = optionalString(j, "user_agent");
  // The preparation state is shown, never computed with: a count out of range drops it
  // alone, not the screen and with it the whole list.
  auto prerender = j.find("prerender");
  if (prerender != j.end() && !prerender->is_null()) {
    try {
      // Only a range error is caught below; a required count that is missing still fails the
      // screen.
      d.prerender = Prerender::fromJson(*prerender);
    } catch (const RangeError&) {
      d.prerender.reset();
    }
  }
  return d;
}

RemotePage RemotePage::fromJson(const Json& j) {
  object(j, "page");
  return {requireString(j, "id"), optionalString(j, "name")};
}

AuthResponse AuthResponse::fromJson(const Json& j) {
  object(j, "Antwort");
  auto token = requireString(j, "token");
  // The token goes into a header line: a control character there would drop the header and
  // every later call would go out without it.
  for (unsigned char c : token) {
    // The bytes are read as unsigned: with a signed char, the bytes of an umlaut would be
    // negative, fall below 0x20 and be refused. Line feed (0x0A), tab (0x09) and delete (0x7F) are
    // the kind meant here.
    if (c < 0x20 || c == 0x7F) throw DecodeError("\"token\" enthält Steuerzeichen");
  }
  return {std::move(token), Tenant::fromJson(requireMember(j, "tenant"))};
}

TenantResponse TenantResponse::fromJson(const Json& j) {
  object(j, "Antwort");
  return {Tenant::fromJson(requireMember(j, "tenant"))};
}

Health Health::fromJson(const Json& j) {
  object(j, "Antwort");
  return {requireBool(j, "ok")};
}

Registered Registered::fromJson(const Json& j) {
  object(j, "Antwort");
  return {requireString(j, "device_code"), requireString(j, "device_key")};
}

DeviceResponse DeviceResponse::fromJson(const Json& j) {
  object(j, "Antwort");
  return {RemoteDevice::fromJson(requireMember(j, "device"))};
}

DevicesResponse DevicesResponse::fromJson(const Json& j) {
  object(j, "Antwort");
  return {requireList<RemoteDevice>(j, "devices")};
}

PagesResponse PagesResponse::fromJson(const Json& j) {
  object(j, "Antwort");
  return {requireList<RemotePage>(j, "pages")};
}

OK OK::fromJson(const Json& j) {
  object(j, "Antwort");
  // A reply without "ok" is accepted here, whereas `Health` requires it.
  return {optionalBool(j, "ok")};
}

Takeover Takeover::fromJson(const Json& j) {
  object(j, "Antwort");
  auto device = RemoteDevice::fromJson(requireMember(j, "device"));
  return {std::move(device), requireString(j, "device_key")};
}

}  // namespace server
