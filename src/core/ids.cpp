/*
 * Turns bytes from the platform's random source into text. Each generator fills a local buffer
 * through randomBytes, which returns only on success, and then writes it as hexadecimal or decimal
 * digits. No state is kept between calls.
 */
#include "core/ids.h"

#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace store {

namespace {

// Ids, codes and secrets must never fall back to predictable values: a failing random
// source stops the process.
void randomBytes(unsigned char* out, std::size_t count) {
  if (!platform::randomBytes(out, count)) {
    std::fputs("fatal: the cryptographic random source failed\n", stderr);
    std::abort();
  }
}

void appendHex(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0x0f]);
}

}  // namespace

std::string NewUUID() {
  unsigned char bytes[16];
  randomBytes(bytes, sizeof bytes);
  // The mask keeps the low four bits: 0xab becomes 0x4b, so the third group starts with 4.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // variant 10xx
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    // A dash before bytes 4, 6, 8 and 10 gives groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    appendHex(text, bytes[i]);
  }
  return text;
}

std::string GenerateOTP() {
  unsigned char bytes[3];
  randomBytes(bytes, sizeof bytes);
  // First byte highest: 01 00 00 gives 65536, written "065536".
  const std::uint32_t number =
      (std::uint32_t{bytes[0]} << 16) | (std::uint32_t{bytes[1]} << 8) | std::uint32_t{bytes[2]};
  char text[8];
  std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(number % 1'000'000));
  return text;
}

std::string randomHex(std::size_t count) {
  std::string bytes(count, '\0');
  randomBytes(reinterpret_cast<unsigned char*>(bytes.data()), count);
  std::string text;
  text.reserve(count * 2);
  for (char byte : bytes) appendHex(text, static_cast<unsigned char>(byte));
  return text;
}

}  // namespace store
