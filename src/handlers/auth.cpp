// Staff sign-in, token refresh and sign-out.
#include <optional>

#include "auth/jwt.h"
#include "auth/login_attempts.h"
#include "core/formats.h"
#include "core/ids.h"
#include "core/metrics.h"
#include "core/password.h"
#include "handlers/handler.h"
#include "http/binding.h"

namespace store {
namespace {

// The account as sign-in returns it. Keys in this order; NULL columns marked optional are
// left out. The password hash is never part of it.
struct User {
  std::string id;
  std::optional<std::string> supermarketId;
  std::string username;
  std::optional<std::string> fullNameEn;
  std::optional<std::string> fullNameAr;
  std::string role;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  bool isActive = false;
  std::string languagePreference;
  std::string uiTheme;
  std::optional<std::string> locationId;
  std::optional<TimePoint> lastLoginAt;
  TimePoint createdAt;
  TimePoint updatedAt;

  ordered_json toJson() const {
    ordered_json out = ordered_json::object();
    out["id"] = id;
    if (supermarketId) out["supermarket_id"] = *supermarketId;
    out["username"] = username;
    if (fullNameEn) out["full_name_en"] = *fullNameEn;
    if (fullNameAr) out["full_name_ar"] = *fullNameAr;
    out["role"] = role;
    if (email) out["email"] = *email;
    if (phone) out["phone"] = *phone;
    out["is_active"] = isActive;
    out["language_preference"] = languagePreference;
    out["ui_theme"] = uiTheme;
    if (locationId) out["location_id"] = *locationId;
    if (lastLoginAt) out["last_login_at"] = formatRfc3339(*lastLoginAt);
    out["created_at"] = formatRfc3339(createdAt);
    out["updated_at"] = formatRfc3339(updatedAt);
    return out;
  }
};

// The sign-in reply: both tokens beside the account, which renders itself through User::toJson and
// so keeps its rule of leaving out NULL columns.
struct LoginResponse {
  std::string token;
  std::string refreshToken;
  User user;

  ordered_json toJson() const {
    ordered_json out = ordered_json::object();
    out["token"] = token;
    out["refresh_token"] = refreshToken;
    out["user"] = user.toJson();
    return out;
  }
};

// The column order is a contract: readUser reads positions 0 to 13 and Login takes the hash from
// position 14. An inactive account matches no row, so it is refused in the same way as an unknown
// name.
constexpr const char* kSelectSignInUser =
    "SELECT id, supermarket_id, username, full_name_en, full_name_ar, role, is_active, phone, "
    "language_preference, ui_theme, location_id, last_login_at, created_at, updated_at, "
    "password_hash FROM users WHERE username = ? AND supermarket_id = ? AND is_active = 1";

// A row that does not read as a User (a time column that is not a time, say) counts as a
// failed read.
std::optional<User> readUser(const db::Row& row) {
  User user;
  user.id = row.text(0);
  user.supermarketId = row.optionalText(1);
  user.username = row.text(2);
  user.fullNameEn = row.optionalText(3);
  user.fullNameAr = row.optionalText(4);
  user.role = row.text(5);
  user.isActive = row.integer(6) != 0;
  user.phone = row.optionalText(7);
  user.languagePreference = row.text(8);
  user.uiTheme = row.text(9);
  user.locationId = row.optionalText(10);
  // NULL stays an empty optional and the key is left out of the reply. Text that is present but
  // does not parse fails the whole read.
  if (!row.null(11)) {
    user.lastLoginAt = parseDateTime(row.text(11));
    if (!user.lastLoginAt) return std::nullopt;
  }
  auto created = parseDateTime(row.text(12));
  auto updated = parseDateTime(row.text(13));
  // These two times have no optional form in User, so both must parse before the account can be
  // used.
  if (!created || !updated) return std::nullopt;
  user.createdAt = *created;
  user.updatedAt = *updated;
  return user;
}

// Compared against when the username is unknown, so that an unknown name costs the same
// bcrypt time as a wrong password and the reply time does not tell which it was.
const std::string& decoyHash() {
  // Made on the first call and kept for the life of the process. C++ runs this initialiser once
  // even when several requests reach it together.
  static const std::string hash = [] {
    auto made = HashPassword(NewUUID());
    return made ? *made : std::string();
  }();
  return hash;
}

// The shared ending of the refusals in Login, so an unknown name and a wrong password get the same
// reply and both count against the address.
http::Reply signInFailed(LoginAttempts& attempts, const std::string& address) {
  attempts.RecordFailedLogin(address);
  metrics::registry().signInsRefused.add();
  return http::errorReply(401, "Invalid username or password", "AUTH_FAILED");
}

}  // namespace

// The address check comes first, so a blocked address is turned away before its body is parsed or
// a password is hashed. The account is then looked up, the password checked and the tokens made. A
// body that does not parse is refused without counting as a failed attempt.
http::Reply Handler::Login(http::Context& c) {
  const std::string& address = c.clientAddress();
  if (!failedLogins.CheckLoginAttempts(address)) {
    metrics::registry().signInsBlocked.add();
    return http::errorReply(429, "Too many failed attempts. Try again in 15 minutes.",
                            "IP_BLOCKED");
  }

  http::Body body(c.body());
  std::string username = body.text("username", {.required = true});
  std::string password = body.text("password", {.required = true});
  if (!body.ok()) return http::invalidRequest();

  auto found = DB.queryRow(kSelectSignInUser, {username, config.SupermarketID});
  std::optional<User> user;
  std::string hash;
  // The first test is for a failed query, the second for no matching row. Either leaves user empty
  // and ends in the same 401.
  if (found && *found) {
    user = readUser(**found);
    hash = (*found)->text(14);
  }
  // Also reached when a row was found but readUser could not read it. The result of the check is
  // dropped, since only the time it takes matters.
  if (!user) {
    (void)CheckPassword(password, decoyHash());
    return signInFailed(failedLogins, address);
  }
  if (!CheckPassword(password, hash)) return signInFailed(failedLogins, address);

  // Done only once the password has matched, so a correct sign-in wipes the earlier failures of
  // this address.
  failedLogins.ClearFailedLogins(address);

  // One reading of the clock serves both tokens, so they are generated from the same instant.
  TimePoint now = clock.now();
  auto token =
      auth::GenerateToken(user->id, config.SupermarketID, user->role, config.JWTSecret, now);
  auto refresh =
      auth::GenerateRefreshToken(user->id, config.SupermarketID, user->role, config.JWTSecret, now);
  if (!token || !refresh) {
    return http::errorReply(500, "Token generation failed", "TOKEN_ERROR");
  }

  // The reply shows the previous sign-in; recording this one is best-effort.
  (void)DB.exec("UPDATE users SET last_login_at = datetime('now') WHERE id = ?", {user->id});

  // The account is moved from here, so its last uses, in the tokens and the update above, must
  // stay ahead of this line.
  LoginResponse response{*token, *refresh, std::move(*user)};
  return http::jsonReply(200, response.toJson());
}

// Exchanges a valid token for a new pair. The account is looked up again after the token has been
// verified, so a user deactivated since it was issued is refused although the token itself still
// verifies.
http::Reply Handler::RefreshToken(http::Context& c) {
  http::Body body(c.body());
  std::string presented = body.text("refresh_token", {.required = true});
  if (!body.ok()) return http::invalidRequest("refresh_token required");

  auto claims = auth::verifyToken(presented, config.JWTSecret, clock.now());
  if (!claims) {
    return http::errorReply(401, "Invalid or expired refresh token", "TOKEN_INVALID");
  }

  auto active = DB.queryRow("SELECT is_active FROM users WHERE id = ? AND supermarket_id = ?",
                            {claims->UserID, config.SupermarketID});
  // A failed query, a missing row and a cleared flag all refuse: no new token is issued unless the
  // account is known to be active.
  if (!active || !*active || (*active)->integer(0) == 0) {
    return http::errorReply(401, "User no longer active", "USER_INACTIVE");
  }

  // The role stays the one the presented token carries.
  TimePoint now = clock.now();
  auto token = auth::GenerateToken(claims->UserID, claims->SupermarketID, claims->Role,
                                   config.JWTSecret, now);
  auto refresh = auth::GenerateRefreshToken(claims->UserID, claims->SupermarketID, claims->Role,
                                            config.JWTSecret, now);
  if (!token || !refresh) {
    return http::errorReply(500, "Token generation failed", "TOKEN_ERROR");
  }
  return http::jsonReply(200, json{{"token", *token}, {"refresh_token", *refresh}});
}

// Tokens are not recorded on the server; the client discards them.
http::Reply Handler::Logout(http::Context&) {
  // The request is not looked at, so repeating the call gives the same answer.
  return http::jsonReply(200, json{{"success", true}});
}

}  // namespace store
