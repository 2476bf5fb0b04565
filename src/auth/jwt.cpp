/*
 * Builds and checks compact HMAC tokens of the form header.payload.signature, each part in
 * unpadded base64url. GenerateToken and GenerateRefreshToken both go through sign and differ only
 * in lifetime. verifyToken runs the path backwards: it splits the text, lets the header choose the
 * digest, compares signatures, and only then decodes the payload and applies the time limits. The
 * functions share no state; secret and current time are passed in on each call, and a token that
 * fails a check yields an empty optional without a reason.
 */
#include "auth/jwt.h"

#include <chrono>

#include "core/crypto.h"
#include "core/json.h"

namespace store::auth {
namespace {

// A character's position is its 6-bit value, so the order matters to both encoder and decoder. The
// last two characters are '-' and '_', which need no escaping in URLs.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::optional<std::string> hmac(crypto::Digest digest, const std::string& secret,
                                std::string_view data) {
  return crypto::hmac(digest, secret, data);
}

Result<std::string> sign(const std::string& userID, const std::string& supermarketID,
                         const std::string& role, const std::string& secret, TimePoint now,
                         std::chrono::seconds lifetime) {
  // Claims carry whole seconds; flooring drops the fraction, so 10.9 s is issued as 10 and a
  // 24-hour token expires at 10 + 86400.
  auto issuedAt = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  ordered_json claims = ordered_json::object();
  claims["user_id"] = userID;
  // An empty id is left out rather than written as ""; readText leaves the field empty for an
  // absent claim, so the round trip gives the same value.
  if (!supermarketID.empty()) claims["supermarket_id"] = supermarketID;
  claims["role"] = role;
  claims["iss"] = kIssuer;
  claims["exp"] = issuedAt + lifetime.count();
  claims["iat"] = issuedAt;
  ordered_json header = ordered_json::object();
  header["alg"] = "HS256";
  header["typ"] = "JWT";
  // The signature covers this exact text, dot included, so the same string must be signed and
  // returned; serialising the claims a second time could not be relied on for a match.
  std::string signingInput =
      base64UrlEncode(toJsonText(header)) + "." + base64UrlEncode(toJsonText(claims));
  auto signature = hmac(crypto::Digest::Sha256, secret, signingInput);
  if (!signature) return Error{"failed to sign token"};
  return signingInput + "." + base64UrlEncode(*signature);
}

std::optional<json> decodeObject(std::string_view part) {
  auto bytes = base64UrlDecode(part);
  if (!bytes) return std::nullopt;
  // The false argument turns exceptions off: malformed JSON comes back as a discarded value.
  // Arrays and scalars are refused too, so callers can look up keys directly.
  json value = json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// A NumericDate claim: absent or null is fine; otherwise it must be a number.
bool readDate(const json& claims, const char* key, std::optional<double>& out) {
  auto it = claims.find(key);
  if (it == claims.end() || it->is_null()) return true;
  if (!it->is_number()) return false;
  out = it->get<double>();
  return true;
}

// An absent or null claim succeeds and leaves `out` untouched; only a value of another type, such
// as a number, fails.
bool readText(const json& claims, const char* key, std::string& out) {
  auto it = claims.find(key);
  if (it == claims.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::string base64UrlEncode(std::string_view bytes) {
  std::string out;
  // Exact length without padding: 1 byte gives 2 characters, 2 give 3 and 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Old bits may run off the top of the buffer harmlessly, since only the lowest `bits` bits are
    // still waiting for output.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 0x3F];
    }
  }
  // The last group is filled with zero bits on the right. "M" (01001101) gives 010011, then 01
  // widened to 010000: "TQ".
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3F];
  return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  // One character beyond a multiple of four holds just 6 bits, too few for a byte, so no encoder
  // output has this length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    auto index = kAlphabet.find(c);
    // Padding signs, blanks and line breaks are outside the alphabet and fail here as well.
    if (index == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero (strict decoding).
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

Result<std::string> GenerateToken(const std::string& userID, const std::string& supermarketID,
                                  const std::string& role, const std::string& secret,
                                  TimePoint now) {
  return sign(userID, supermarketID, role, secret, now, std::chrono::hours(24));
}

Result<std::string> GenerateRefreshToken(const std::string& userID,
                                         const std::string& supermarketID,
                                         const std::string& role, const std::string& secret,
                                         TimePoint now) {
  return sign(userID, supermarketID, role, secret, now, std::chrono::hours(720));
}

std::optional<Claims> verifyToken(std::string_view token, const std::string& secret,
                                  TimePoint now) {
  // Exactly two dots are required. In "aa.bb.cc" they sit at 2 and 5, so the payload is the 2
  // characters from position 3.
  auto firstDot = token.find('.');
  if (firstDot == std::string_view::npos) return std::nullopt;
  auto secondDot = token.find('.', firstDot + 1);
  if (secondDot == std::string_view::npos) return std::nullopt;
  if (token.find('.', secondDot + 1) != std::string_view::npos) return std::nullopt;

  auto header = decodeObject(token.substr(0, firstDot));
  if (!header) return std::nullopt;
  auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string()) return std::nullopt;
  // The header may select only an HMAC digest; "none" or "RS256" ends in the last branch and is
  // refused before any signature work.
  crypto::Digest digest;
  if (*alg == "HS256") {
    digest = crypto::Digest::Sha256;
  } else if (*alg == "HS384") {
    digest = crypto::Digest::Sha384;
  } else if (*alg == "HS512") {
    digest = crypto::Digest::Sha512;
  } else {
    return std::nullopt;
  }

  auto signature = base64UrlDecode(token.substr(secondDot + 1));
  auto expected = hmac(digest, secret, token.substr(0, secondDot));
  // The MAC is computed over the received text, not over re-encoded JSON. This must stay ahead of
  // the payload decoding, so that no claim is read from a token whose signature does not match.
  if (!signature || !expected || !crypto::sameBytes(*signature, *expected)) {
    return std::nullopt;
  }

  auto payload = decodeObject(token.substr(firstDot + 1, secondDot - firstDot - 1));
  if (!payload) return std::nullopt;
  Claims claims;
  std::string issuer;
  std::optional<double> expiry, notBefore, issuedAt;
  if (!readText(*payload, "user_id", claims.UserID) ||
      !readText(*payload, "supermarket_id", claims.SupermarketID) ||
      !readText(*payload, "role", claims.Role) || !readText(*payload, "iss", issuer) ||
      !readDate(*payload, "exp", expiry) || !readDate(*payload, "nbf", notBefore) ||
      !readDate(*payload, "iat", issuedAt)) {
    return std::nullopt;
  }
  // "aud" may be a string or an array holding nothing but strings; an empty array passes.
  if (auto audience = payload->find("aud"); audience != payload->end() && !audience->is_null()) {
    bool valid = audience->is_string();
    if (audience->is_array()) {
      valid = true;
      for (const auto& entry : *audience) valid = valid && entry.is_string();
    }
    if (!valid) return std::nullopt;
  }
  // The clock counts nanoseconds while the claims count seconds; dividing as a double keeps the
  // fraction for the comparisons below.
  double nowSeconds = static_cast<double>(now.time_since_epoch().count()) / 1e9;
  // "exp" is exclusive and "nbf" inclusive: with exp = 100 the token works at 99.9 and is refused
  // at 100, while with nbf = 100 it starts working at exactly 100.
  if (expiry && !(nowSeconds < *expiry)) return std::nullopt;
  if (notBefore && nowSeconds < *notBefore) return std::nullopt;
  return claims;
}

}  // namespace store::auth
