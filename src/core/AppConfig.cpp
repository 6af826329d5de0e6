/*
 * Turns an AppConfig into JSON text and back. Decoding parses the text, then fetches each required
 * key with `member` and passes it to a reader for its type. The first defect throws
 * ConfigDecodeError and no partial configuration is returned; only a bad "pinLock" is tolerated.
 * ConfigStore::load puts the error's text in its log and moves the file aside. The encoders and
 * decoders spell the same key names separately, so a key renamed on one side must be renamed on
 * the other, or saved files no longer load.
 */
#include "core/AppConfig.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace core {

using nlohmann::json;

namespace {

// Every rejection goes through here, so callers have one exception type to catch. Because it never
// returns, the checks below can use the value straight after a failed test has been ruled out.
[[noreturn]] void fail(const std::string& reason) { throw ConfigDecodeError(reason); }

// Returns a reference into `object`, not a copy, so the result is valid only while the parsed
// document lives. A key that is present but null passes here and is refused by the typed reader.
const json& member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) fail(std::string("Schlüssel „") + key + "“ fehlt");
  return *it;
}

[[noreturn]] void wrongType(const char* key) {
  fail(std::string("Schlüssel „") + key + "“ hat den falschen Typ");
}

bool boolean(const json& value, const char* key) {
  if (!value.is_boolean()) wrongType(key);
  return value.get<bool>();
}

std::string text(const json& value, const char* key) {
  if (!value.is_string()) wrongType(key);
  return value.get<std::string>();
}

// Accepts whole numbers only: 5 passes, while 5.0 is stored as a floating-point value and counts
// as the wrong type.
std::int64_t signedInteger(const json& value, const char* key) {
  if (!value.is_number_integer()) wrongType(key);
  // The parser stores non-negative integers as unsigned 64-bit values. Without this test
  // 9223372036854775808, one above the signed maximum, would turn negative in the conversion
  // below.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    fail(std::string("Wert von „") + key + "“ ist zu groß");
  }
  return value.get<std::int64_t>();
}

std::uint32_t unsigned32(const json& value, const char* key) {
  if (!value.is_number_integer()) wrongType(key);
  // The range test follows the stored form, because reading a negative number as unsigned would
  // wrap. So -1 fails the signed branch, 4294967296 fails the unsigned one, and 4294967295 is the
  // largest value accepted.
  bool inRange = value.is_number_unsigned()
                     ? value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                     : value.get<std::int64_t>() >= 0 &&
                           value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
  if (!inRange) fail(std::string("Wert von „") + key + "“ liegt außerhalb von 0 bis 4294967295");
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

// Checks the type and hands the same reference on, so it can wrap a `member` call. `key` serves
// only the error text.
const json& object(const json& value, const char* key) {
  if (!value.is_object()) wrongType(key);
  return value;
}

// An optional key may be missing or null; any other value must have the right type.
template <class T, class Read>
std::optional<T> optional(const json& object, const char* key, Read read) {
  // Null counts as absent, but a wrong type still throws from `read`: "render4K": null gives no
  // value, "render4K": 1 rejects the whole configuration.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return read(*it, key);
}

// Every field is required; the defaults in DisplayFingerprint never stand in for a missing key.
// `o` must already be known to be an object.
DisplayFingerprint decodeFingerprint(const json& o) {
  DisplayFingerprint f;
  f.vendorID = unsigned32(member(o, "vendorID"), "vendorID");
  f.modelID = unsigned32(member(o, "modelID"), "modelID");
  f.serial = unsigned32(member(o, "serial"), "serial");
  f.name = text(member(o, "name"), "name");
  f.pixelWidth = signedInteger(member(o, "pixelWidth"), "pixelWidth");
  f.pixelHeight = signedInteger(member(o, "pixelHeight"), "pixelHeight");
  f.x = signedInteger(member(o, "x"), "x");
  f.y = signedInteger(member(o, "y"), "y");
  return f;
}

Assignment decodeAssignment(const json& o) {
  Assignment a;
  a.displayKey = text(member(o, "displayKey"), "displayKey");
  // `object` runs before the nested decoding, so a fingerprint of another type is reported under
  // its own key and not as a missing "vendorID".
  a.fingerprint = decodeFingerprint(object(member(o, "fingerprint"), "fingerprint"));
  a.deviceID = text(member(o, "deviceID"), "deviceID");
  a.deviceCode = text(member(o, "deviceCode"), "deviceCode");
  a.name = text(member(o, "name"), "name");
  a.enabled = boolean(member(o, "enabled"), "enabled");
  a.playback = text(member(o, "playback"), "playback");
  return a;
}

// A braced list made up solely of pairs that start with a string becomes a JSON object, not an
// array.
json encodeFingerprint(const DisplayFingerprint& f) {
  return json{{"vendorID", f.vendorID},
              {"modelID", f.modelID},
              {"serial", f.serial},
              {"name", f.name},
              {"pixelWidth", f.pixelWidth},
              {"pixelHeight", f.pixelHeight},
              {"x", f.x},
              {"y", f.y}};
}

json encodeAssignment(const Assignment& a) {
  return json{{"displayKey", a.displayKey},
              {"fingerprint", encodeFingerprint(a.fingerprint)},
              {"deviceID", a.deviceID},
              {"deviceCode", a.deviceCode},
              {"name", a.name},
              {"enabled", a.enabled},
              {"playback", a.playback}};
}

// A damaged lock-out record is dropped, not the whole configuration with it.
std::optional<PinLock> decodePinLock(const json& root) {
  auto it = root.find("pinLock");
  // Covers a missing key, null and any other type alike: all mean that no lock-out is stored.
  if (it == root.end() || !it->is_object()) return std::nullopt;
  // The readers throw as they do for every other key; catching here keeps that error from reaching
  // decodeConfig and rejecting the assignments too.
  try {
    PinLock lock;
    lock.wrongPins = signedInteger(member(*it, "wrongPins"), "wrongPins");
    lock.blocks = signedInteger(member(*it, "blocks"), "blocks");
    lock.blockedUntil = signedInteger(member(*it, "blockedUntil"), "blockedUntil");
    // Negative counts drop the whole record, even when the other fields are fine: wrongPins 3 with
    // blocks -1 gives no lock. `blockedUntil` is not range-checked beyond 64 bits.
    if (lock.wrongPins < 0 || lock.blocks < 0) return std::nullopt;
    return lock;
  } catch (const ConfigDecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string encodeConfig(const AppConfig& config) {
  // nlohmann's objects keep their keys sorted, so equal records give equal bytes.
  json o = json::object();
  o["version"] = config.version;
  // Set explicitly so that an empty list is written as []. Without it the key would be missing and
  // decodeConfig, which requires an array, would refuse the file.
  o["assignments"] = json::array();
  for (const auto& a : config.assignments) o["assignments"].push_back(encodeAssignment(a));
  o["setupDone"] = config.setupDone;
  o["kioskEnabled"] = config.kioskEnabled;
  // Only options that hold a value are written. A switch set to false is therefore stored as false
  // and stays distinct from one not chosen yet after a round trip.
  if (config.accountEmail) o["accountEmail"] = *config.accountEmail;
  if (config.renderVideos) o["renderVideos"] = *config.renderVideos;
  if (config.render4K) o["render4K"] = *config.render4K;
  if (config.renderOnBattery) o["renderOnBattery"] = *config.renderOnBattery;
  if (config.renderModels) o["renderModels"] = *config.renderModels;
  if (config.pinLock) {
    o["pinLock"] = json{{"wrongPins", config.pinLock->wrongPins},
                        {"blocks", config.pinLock->blocks},
                        {"blockedUntil", config.pinLock->blockedUntil}};
  }
  // A name with broken UTF-8 (a display's own name) must not make every later save fail.
  return o.dump(2, ' ', false, json::error_handler_t::replace);
}

AppConfig decodeConfig(std::string_view bytes) {
  json root;
  // The two specific handlers must stand before the one for json::exception, their base class,
  // which would otherwise take their errors and lose the specific messages.
  try {
    root = json::parse(bytes);
  } catch (const json::parse_error& e) {
    fail("kein gültiges JSON (Fehler bei Byte " + std::to_string(e.byte) + ")");
  } catch (const json::out_of_range&) {
    // A number beyond the range of a double, such as 1e400, in any key.
    fail("kein gültiges JSON (Zahl außerhalb des darstellbaren Bereichs)");
  } catch (const json::exception& e) {
    fail(std::string("kein gültiges JSON (") + e.what() + ")");
  }
  if (!root.is_object()) fail("kein JSON-Objekt");

  AppConfig c;
  c.version = signedInteger(member(root, "version"), "version");
  const json& list = member(root, "assignments");
  if (!list.is_array()) wrongType("assignments");
  // Checked before any entry is decoded, so an oversized list costs no further work. Exactly
  // kMaxAssignments entries still pass.
  if (list.size() > kMaxAssignments) {
    fail("mehr als " + std::to_string(kMaxAssignments) + " Zuordnungen");
  }
  // The saved order is kept, which matters because matchAssignments gives earlier assignments the
  // first choice of display.
  for (const auto& item : list)
    c.assignments.push_back(decodeAssignment(object(item, "assignments")));
  c.setupDone = boolean(member(root, "setupDone"), "setupDone");
  c.kioskEnabled = boolean(member(root, "kioskEnabled"), "kioskEnabled");
  c.accountEmail = optional<std::string>(root, "accountEmail", text);
  c.renderVideos = optional<bool>(root, "renderVideos", boolean);
  c.render4K = optional<bool>(root, "render4K", boolean);
  c.renderOnBattery = optional<bool>(root, "renderOnBattery", boolean);
  c.renderModels = optional<bool>(root, "renderModels", boolean);
  c.pinLock = decodePinLock(root);
  return c;
}

}  // namespace core
