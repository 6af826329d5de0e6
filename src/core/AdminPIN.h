#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "async/Task.h"
#include "core/Keychain.h"

namespace core {

// The admin PIN guards the kiosk mode. Only a record "salt:hash" is kept in the keychain: a
// fresh salt of 16 random bytes as 32 lower-case hex digits, and the SHA-256 of the salt's
// digits followed by the PIN as 64 lower-case hex digits.

// SHA-256 of the UTF-8 of `salt` followed by `pin`, as 64 lower-case hex digits.
std::string pinHash(std::string_view pin, std::string_view salt);

// True when `record` has exactly two non-empty parts around ":" and its hash matches the PIN
// (compared in constant time).
bool pinMatchesRecord(std::string_view record, std::string_view pin);

// True when a record is stored, has exactly two non-empty parts around ":" and its hash
// matches the PIN (compared in constant time). No counting or locking here.
async::Task<bool> verifyAdminPIN(Keychain keychain, std::string pin);

// A new record "salt:hash" for `pin` with a fresh salt; none without random bytes.
std::optional<std::string> makePinRecord(std::string_view pin);

// Stores a record for `pin` with a new salt, replacing any earlier PIN. Any text is accepted;
// the settings check length and repetition. False when it could not be stored (logged).
async::Task<bool> setAdminPIN(Keychain keychain, std::string pin);

// Whether an admin PIN record is stored.
async::Task<bool> isAdminPINSet(Keychain keychain);

}  // namespace core
