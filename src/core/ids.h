#pragma once
// Identifiers and codes drawn from the cryptographic random source.
#include <string>

namespace store {

// Version-4 UUID: 36 lower-case hexadecimal characters with dashes.
std::string NewUUID();

// Six-digit one-time code: three random bytes read as one number, modulo 1,000,000,
// written with leading zeros.
std::string GenerateOTP();

// `count` random bytes as lower-case hexadecimal (for generated secrets).
std::string randomHex(std::size_t count);

}  // namespace store
