/*
 * Wraps Botan's one-shot MAC and hash calls behind plain strings that hold raw bytes, not hex.
 * Each call creates its own Botan object, so nothing is shared between calls.
 */
#include "core/crypto.h"

#include <botan/hash.h>
#include <botan/mac.h>
#include <botan/mem_ops.h>

namespace store::crypto {
namespace {

const char* macName(Digest digest) {
  switch (digest) {
    case Digest::Sha384: return "HMAC(SHA-384)";
    case Digest::Sha512: return "HMAC(SHA-512)";
    case Digest::Sha256: break;
  }
  // Sha256 leaves the switch to arrive here, which also gives every path a return value.
  return "HMAC(SHA-256)";
}

std::string text(const Botan::secure_vector<std::uint8_t>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::string hmac(Digest digest, std::string_view key, std::string_view data) {
  // Throws if Botan was built without the algorithm, so a missing digest never yields an empty
  // result.
  auto mac = Botan::MessageAuthenticationCode::create_or_throw(macName(digest));
  mac->set_key(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  mac->update(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  return text(mac->final());
}

std::string sha256(std::string_view data) {
  auto hash = Botan::HashFunction::create_or_throw("SHA-256");
  hash->update(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  return text(hash->final());
}

bool sameBytes(std::string_view a, std::string_view b) {
  // The size test must come first: the comparison reads a.size() bytes from both buffers.
  return a.size() == b.size() &&
         Botan::constant_time_compare(reinterpret_cast<const std::uint8_t*>(a.data()),
                                      reinterpret_cast<const std::uint8_t*>(b.data()), a.size());
}

}  // namespace store::crypto
