/*
 * Turns a PIN into a salted hash record and checks later entries by hashing them with the stored
 * salt. Setting and verifying both go through pinHash, so the two sides agree on its input.
 * Keychain access is awaited, while the record logic itself is synchronous.
 */
#include "core/AdminPIN.h"

#include <vector>

#include "platform/Digest.h"
#include "platform/Random.h"

namespace core {

namespace {

std::vector<std::string_view> nonEmptyParts(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  // Empty parts are dropped: "a::b" gives two parts and passes the caller's count, while "a:"
  // gives one and fails it.
  while (!text.empty()) {
    auto at = text.find(separator);
    auto part = text.substr(0, at);
    if (!part.empty()) parts.push_back(part);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

}  // namespace

std::string pinHash(std::string_view pin, std::string_view salt) {
  std::string input;
  input.reserve(salt.size() + pin.size());
  input.append(salt).append(pin);
  return platform::sha256Hex(input);
}

bool pinMatchesRecord(std::string_view record, std::string_view pin) {
  auto parts = nonEmptyParts(record, ':');
  if (parts.size() != 2) return false;
  auto expected = pinHash(pin, parts[0]);
  const auto& stored = parts[1];
  // An empty hash is refused, and unequal lengths end here, before the constant-time comparison.
  if (expected.empty() || stored.size() != expected.size()) return false;
  return platform::equalInConstantTime(expected, stored);
}

async::Task<bool> verifyAdminPIN(Keychain keychain, std::string pin) {
  auto record = co_await keychain.read(Keychain::kAdminPIN);
  co_return record&& pinMatchesRecord(*record, pin);
}

std::optional<std::string> makePinRecord(std::string_view pin) {
  // 16 bytes from the kernel's secure random generator; no record without them.
  auto salt = platform::randomHex(16).value_or("");
  auto hash = pinHash(pin, salt);
  // A missing salt arrives here as empty text, and the hash made from it is discarded.
  if (salt.empty() || hash.empty()) return std::nullopt;
  return salt + ":" + hash;
}

async::Task<bool> setAdminPIN(Keychain keychain, std::string pin) {
  auto record = makePinRecord(pin);
  if (!record) co_return false;
  co_return co_await keychain.save(*record, Keychain::kAdminPIN);
}

async::Task<bool> isAdminPINSet(Keychain keychain) {
  co_return (co_await keychain.read(Keychain::kAdminPIN)).has_value();
}

}  // namespace core
