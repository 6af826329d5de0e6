/*
 * Computes SHA-256 digests and compares secrets through OpenSSL, without keeping any state.
 */
#include "platform/Digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/Random.h"

namespace platform {

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  return hexDigits(digest, length);
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace platform
