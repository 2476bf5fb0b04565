/*
 * Signs a message body and checks a signature that arrives with one. Both directions share one
 * HMAC helper that yields 32 raw bytes: signing writes them as hex behind the prefix, while
 * checking parses the header's hex back into bytes and compares bytes with bytes. A digest that
 * cannot be made ends as an empty string when signing and as false when checking.
 */
#include "services/webhook_signature.h"

#include <array>
#include <cstring>
#include <optional>

#include "core/crypto.h"

namespace store {
namespace {

constexpr std::string_view kPrefix = "sha256=";
constexpr std::size_t kDigestBytes = 32;
using Digest = std::array<unsigned char, kDigestBytes>;

std::optional<Digest> hmacSha256(std::string_view key, std::string_view body) {
  std::string mac = crypto::hmac(crypto::Digest::Sha256, key, body);
  // The memcpy below reads exactly 32 bytes, so a result of another length has to stop here.
  if (mac.size() != kDigestBytes) return std::nullopt;
  Digest digest{};
  std::memcpy(digest.data(), mac.data(), kDigestBytes);
  return digest;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Upper-case digits fall through to -1, so a header written with 'A' to 'F' is rejected.
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Exactly 64 lower-case hexadecimal digits.
std::optional<Digest> parseHexDigest(std::string_view hex) {
  if (hex.size() != kDigestBytes * 2) return std::nullopt;
  Digest digest{};
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    int high = hexValue(hex[2 * i]);
    int low = hexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "a3" the digits are 10 and 3, giving 10 * 16 + 3 = 163.
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digest;
}

}  // namespace

std::string webhookSignature(std::string_view appSecret, std::string_view body) {
  static constexpr char kDigits[] = "0123456789abcdef";
  auto digest = hmacSha256(appSecret, body);
  if (!digest) return {};
  std::string header(kPrefix);
  for (unsigned char byte : *digest) {
    header += kDigits[byte >> 4];
    header += kDigits[byte & 0x0f];
  }
  return header;
}

bool verifyWebhookSignature(std::string_view appSecret, std::string_view body,
                            std::string_view header) {
  // HMAC accepts an empty key, and anyone could compute that digest, so an unset secret must fail
  // before one is made.
  if (appSecret.empty() || !header.starts_with(kPrefix)) return false;
  auto claimed = parseHexDigest(header.substr(kPrefix.size()));
  if (!claimed) return false;
  auto expected = hmacSha256(appSecret, body);
  if (!expected) return false;
  return crypto::sameBytes(
      std::string_view(reinterpret_cast<const char*>(claimed->data()), kDigestBytes),
      std::string_view(reinterpret_cast<const char*>(expected->data()), kDigestBytes));
}

}  // namespace store
