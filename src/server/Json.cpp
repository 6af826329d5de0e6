/*
 * Parses JSON text and reads typed members out of it, turning a wrong form into DecodeError. parse
 * checks the nesting before the parser builds anything. The member readers look values up through
 * one helper that yields null for a missing key, so missing and null take the same path. Integers
 * pass through wholeNumber and then a range check, while number and truncatedInt are the lenient
 * readers that return none instead of throwing.
 */
#include "server/Json.h"

#include <cmath>
#include <cstdint>

namespace server::json {
namespace {

const Json& member(const Json& object, const char* key) {
  // Static because a reference to it is returned; a local value would be gone by the time the
  // caller reads it.
  static const Json missing;
  auto it = object.find(key);
  return it == object.end() ? missing : *it;
}

[[noreturn]] void fail(const char* key, const char* problem) {
  throw DecodeError(std::string("\"") + key + "\" " + problem);
}

// A JSON number without a fraction that fits 64 bits; none for anything else.
std::optional<std::int64_t> wholeNumber(const Json& value) {
  // Unsigned has to be tested first: the library also reports unsigned values as integers, and
  // reading 2^64 - 1 as signed would give -1.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // 5.0 and 1e3 are stored as floats and still count as whole; 2.5 gives none. The bounds must be
  // checked before the cast, since casting a double that does not fit is undefined.
  if (value.is_number_float()) {
    double d = value.get<double>();
    // 2^63 itself does not fit; every double below it does.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -0x1p63 || d >= 0x1p63) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Throws DecodeError for no whole number, RangeError for one outside [min, max].
std::int64_t integral(const Json& value, const char* key, std::int64_t min, std::int64_t max) {
  auto n = wholeNumber(value);
  if (!n) fail(key, "ist keine ganze Zahl");
  if (*n < min || *n > max) {
    // RangeError is a DecodeError too, so code that treats it differently must catch it first.
    throw RangeError(std::string("\"") + key + "\" liegt außerhalb des erlaubten Bereichs");
  }
  return *n;
}

// True when no array or object in `text` lies deeper than `max` levels. Counts brackets
// outside strings; a text that is no JSON at all fails the parser afterwards.
bool withinDepth(std::string_view text, int max) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets behind it stay uncounted. In a doubled backslash the second one is the
      // skipped one, and a quote after it does end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max) return false;
    } else if (c == ']' || c == '}') {
      // Stray closing brackets can push the depth below zero. The parser stops at the first of
      // them, so deeper nesting after it is never built.
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<Json> parse(std::string_view text) {
  if (!withinDepth(text, kMaxDepth)) return std::nullopt;
  // The last argument turns off exceptions: bad text comes back as a discarded value, which the
  // next line turns into none.
  auto value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

const Json& object(const Json& value, std::string_view what) {
  if (!value.is_object()) throw DecodeError(std::string(what) + " ist kein Objekt");
  return value;
}

std::string requireString(const Json& object, const char* key) {
  const Json& v = member(object, key);
  if (!v.is_string()) fail(key, "fehlt oder ist kein Text");
  return v.get<std::string>();
}

std::optional<std::string> optionalString(const Json& object, const char* key) {
  const Json& v = member(object, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) fail(key, "ist kein Text");
  return v.get<std::string>();
}

bool requireBool(const Json& object, const char* key) {
  const Json& v = member(object, key);
  if (!v.is_boolean()) fail(key, "fehlt oder ist kein Wahrheitswert");
  return v.get<bool>();
}

std::optional<bool> optionalBool(const Json& object, const char* key) {
  const Json& v = member(object, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_boolean()) fail(key, "ist kein Wahrheitswert");
  return v.get<bool>();
}

std::int64_t requireInt(const Json& object, const char* key, std::int64_t min, std::int64_t max) {
  const Json& v = member(object, key);
  // Tested apart from integral only to give a missing or null member its own message.
  if (v.is_null()) fail(key, "fehlt");
  return integral(v, key, min, max);
}

std::optional<std::int64_t> optionalInt(const Json& object, const char* key, std::int64_t min,
                                        std::int64_t max) {
  const Json& v = member(object, key);
  if (v.is_null()) return std::nullopt;
  return integral(v, key, min, max);
}

double requireDouble(const Json& object, const char* key, double min, double max) {
  auto n = number(member(object, key), false);
  // Written as a negated "inside" test so that NaN, which fails both comparisons, is refused as
  // well.
  if (!n || !(*n >= min && *n <= max)) {
    fail(key, "fehlt, ist keine Zahl oder liegt außerhalb des erlaubten Bereichs");
  }
  return *n;
}

std::optional<double> number(const Json& value, bool boolsAreNumbers) {
  if (value.is_number()) return value.get<double>();
  if (boolsAreNumbers && value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  return std::nullopt;
}

std::optional<std::int64_t> truncatedInt(const Json& value, std::int64_t min, std::int64_t max,
                                         bool boolsAreNumbers) {
  // Stored integers are compared as integers, because a double cannot hold every value above 2^53
  // exactly.
  if (value.is_number_integer()) {
    auto n = wholeNumber(value);
    if (!n || *n < min || *n > max) return std::nullopt;
    return n;
  }
  auto d = number(value, boolsAreNumbers);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  // The fraction goes before the range check, so with limits 0 and 9 both -0.7 and 9.9 are
  // accepted, as 0 and 9.
  double t = std::trunc(*d);
  if (t < static_cast<double>(min) || t > static_cast<double>(max)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace server::json
