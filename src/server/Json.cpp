#include "server/Json.h"

#include <cmath>

namespace server::json {
namespace {

const Json& member(const Json& object, const char* key) {
  static const Json missing;
  auto it = object.find(key);
  return it == object.end() ? missing : *it;
}

[[noreturn]] void fail(const char* key, const char* problem) {
  throw DecodeError(std::string("\"") + key + "\" " + problem);
}

std::optional<std::int64_t> integral(const Json& value, std::int64_t min, std::int64_t max) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(max)) return std::nullopt;
      auto v = static_cast<std::int64_t>(u);
      return v < min ? std::nullopt : std::optional(v);
    }
    auto v = value.get<std::int64_t>();
    return v < min || v > max ? std::nullopt : std::optional(v);
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    if (d < static_cast<double>(min) || d > static_cast<double>(max)) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Json> parse(std::string_view text) {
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
  auto n = integral(v, min, max);
  if (!n) fail(key, "fehlt, ist keine ganze Zahl oder liegt außerhalb des erlaubten Bereichs");
  return *n;
}

std::optional<std::int64_t> optionalInt(const Json& object, const char* key, std::int64_t min,
                                        std::int64_t max) {
  const Json& v = member(object, key);
  if (v.is_null()) return std::nullopt;
  auto n = integral(v, min, max);
  if (!n) fail(key, "ist keine ganze Zahl oder liegt außerhalb des erlaubten Bereichs");
  return n;
}

double requireDouble(const Json& object, const char* key, double min, double max) {
  auto n = number(member(object, key), false);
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
  if (value.is_number_integer()) return integral(value, min, max);
  auto d = number(value, boolsAreNumbers);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  double t = std::trunc(*d);
  if (t < static_cast<double>(min) || t > static_cast<double>(max)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace server::json
