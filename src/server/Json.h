#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace server {

using Json = nlohmann::json;

// A reply that does not have the form a record needs. `request` turns it into
// APIError(status, "unexpected_response"); the 3D-job replies pass it on as it is.
class DecodeError : public std::runtime_error {
 public:
  explicit DecodeError(const std::string& what)
      : std::runtime_error("Antwort des Servers nicht lesbar: " + what) {}
};

// A number of the right type whose value lies outside the range this client accepts: a
// reader may drop the record that holds it instead of the whole reply.
class RangeError : public DecodeError {
 public:
  using DecodeError::DecodeError;
};

namespace json {

// Arrays and objects nested deeper than this are not taken as JSON: copying, comparing or
// writing a value recurses once per level.
constexpr int kMaxDepth = 256;

// The whole text as JSON; none when it is not JSON or nests deeper than kMaxDepth.
std::optional<Json> parse(std::string_view text);

// Strict readers of a member of `object` (which must be a JSON object). A required member
// that is missing, null or of another type throws DecodeError; an optional one is none when
// missing or null and throws when of another type. Numbers are range-checked: a value
// outside [min, max] throws RangeError, so nothing out of range reaches arithmetic. Integers
// accept numbers without a fraction that fit 64 bits only. Booleans are true and false only.
const Json& object(const Json& value, std::string_view what);
std::string requireString(const Json& object, const char* key);
std::optional<std::string> optionalString(const Json& object, const char* key);
bool requireBool(const Json& object, const char* key);
std::optional<bool> optionalBool(const Json& object, const char* key);
std::int64_t requireInt(const Json& object, const char* key, std::int64_t min, std::int64_t max);
std::optional<std::int64_t> optionalInt(const Json& object, const char* key, std::int64_t min,
                                        std::int64_t max);
double requireDouble(const Json& object, const char* key, double min, double max);

// A JSON number (true and false count as 1 and 0 when `boolsAreNumbers`) as a double.
std::optional<double> number(const Json& value, bool boolsAreNumbers);
// A JSON number's integer value (fraction dropped) when it lies within [min, max].
std::optional<std::int64_t> truncatedInt(const Json& value, std::int64_t min, std::int64_t max,
                                         bool boolsAreNumbers);

}  // namespace json
}  // namespace server
