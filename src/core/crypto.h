#pragma once
// Keyed digests, digests and the comparison of secrets, from Botan on every system.
#include <string>
#include <string_view>

namespace store::crypto {

enum class Digest { Sha256, Sha384, Sha512 };

// The raw bytes of HMAC(digest) of `data` under `key`.
std::string hmac(Digest digest, std::string_view key, std::string_view data);
// The raw 32 bytes of SHA-256 of `data`.
std::string sha256(std::string_view data);
// Compares in a time that depends only on the sizes, so that a guess learns nothing of a secret.
bool sameBytes(std::string_view a, std::string_view b);

}  // namespace store::crypto
