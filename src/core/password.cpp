/*
 * Hashes passwords with bcrypt and checks them against existing hashes, turning the exceptions of
 * those Botan calls into an Error or a plain false. Both functions apply the same length limit
 * before they call Botan, and checking also requires the hash to have the expected shape.
 */
#include "core/password.h"

#include <botan/auto_rng.h>
#include <botan/bcrypt.h>

#include <exception>

namespace store {

namespace {

// "$2a$10$" followed by 22 characters of salt and 31 of hash, all from bcrypt's alphabet.
bool wellFormedHash(std::string_view hash) {
  // The size test comes first, so that the fixed positions read here and below exist.
  if (hash.size() != 60 || hash.substr(0, 2) != "$2" || hash[3] != '$' || hash[6] != '$') {
    return false;
  }
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  const char tens = hash[4];
  const char ones = hash[5];
  if (tens < '0' || tens > '3' || ones < '0' || ones > '9') return false;
  // The digits "10" give cost 10. The cost is the base-2 logarithm of bcrypt's rounds, so each
  // step up doubles the work.
  const int cost = (tens - '0') * 10 + (ones - '0');
  if (cost < 4 || cost > 31) return false;
  for (char c : hash.substr(7)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) return Error{"password exceeds 72 bytes"};
  // The generator is not safe to share between threads without a lock.
  thread_local Botan::AutoSeeded_RNG rng;
  try {
    return Botan::generate_bcrypt(std::string(password), rng, 10, 'a');
  } catch (const std::exception& e) {
    return Error{std::string("hash password: ") + e.what()};
  }
}

bool CheckPassword(std::string_view password, std::string_view hash) {
  if (password.size() > kMaxPasswordBytes || !wellFormedHash(hash)) return false;
  try {
    return Botan::check_bcrypt(std::string(password), std::string(hash));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace store
