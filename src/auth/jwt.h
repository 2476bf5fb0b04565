#pragma once
// Bearer tokens: JSON Web Tokens signed with HMAC under the server's secret.
#include <optional>
#include <string>
#include <string_view>

#include "core/formats.h"
#include "core/result.h"

namespace store::auth {

struct Claims {
  std::string UserID;
  std::string SupermarketID;
  std::string Role;
};

inline constexpr const char* kIssuer = "morvane-zode";

// Access token: valid for 24 hours.
Result<std::string> GenerateToken(const std::string& userID, const std::string& supermarketID,
                                  const std::string& role, const std::string& secret,
                                  TimePoint now);
// Refresh token: the same claims, valid for 30 days.
Result<std::string> GenerateRefreshToken(const std::string& userID,
                                         const std::string& supermarketID,
                                         const std::string& role, const std::string& secret,
                                         TimePoint now);

// Checks form, algorithm (HS256, HS384 or HS512 only), signature, claim types, "exp" and "nbf".
std::optional<Claims> verifyToken(std::string_view token, const std::string& secret, TimePoint now);

// base64url without padding.
std::string base64UrlEncode(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace store::auth
