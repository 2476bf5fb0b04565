/*
 * Resets a forgotten password in two requests joined by a short-lived code. ForgotPassword stores
 * the code under supermarket id and phone and then sends it; ResetPassword takes it out again,
 * compares it and writes the new hash. Both must build that key in the same way, or the code would
 * not be found.
 */
#include <chrono>

#include "core/ids.h"
#include "core/password.h"
#include "handlers/handler.h"
#include "http/binding.h"

namespace store {
namespace {

constexpr auto kResetCodeLifetime = std::chrono::minutes(10);
constexpr const char* kResetRequested =
    "If an account with that phone exists, an OTP has been sent.";

// Enough of a username for its owner to recognise it: "a***z" or "ab***yz".
std::string maskUsername(const std::string& username) {
  // Short names show less: "sam" gives "s***m" and "samir" gives "sa***ir", while one or two bytes
  // would be shown whole and become "**".
  std::size_t length = username.size();
  if (length <= 2) return "**";
  if (length <= 4) return username.substr(0, 1) + "***" + username.substr(length - 1);
  return username.substr(0, 2) + "***" + username.substr(length - 2);
}

}  // namespace

http::Reply Handler::ForgotPassword(http::Context& c) {
  http::Body body(c.body());
  std::string phone = body.text("phone", {.required = true});
  if (!body.ok()) return http::invalidRequest("phone is required");

  auto account = DB.queryRow(
      "SELECT id, username FROM users WHERE phone = ? AND supermarket_id = ? AND is_active = 1 "
      "LIMIT 1",
      {phone, config.SupermarketID});
  // A failed look-up is answered like an unknown phone, and no code is made.
  if (!account || !*account) {
    return http::jsonReply(200, json{{"message", kResetRequested}, {"username", ""}});
  }

  std::string code = GenerateOTP();
  // Stored before sending, so the code can be checked as soon as it arrives. A failed send is only
  // logged.
  resetCodes.put(config.SupermarketID + ":" + phone, {code, clock.now() + kResetCodeLifetime});
  if (Status sent = SendWhatsAppOTP(config.SupermarketID, phone, code); !sent) {
    logger.error("failed to send password reset code", {{"phone", phone},
                                                         {"error", sent.error().message}});
  }
  return http::jsonReply(200, json{{"message", kResetRequested},
                                   {"username", maskUsername((*account)->text(1))}});
}

http::Reply Handler::ResetPassword(http::Context& c) {
  http::Body body(c.body());
  std::string phone = body.text("phone", {.required = true});
  std::string otp = body.text("otp", {.required = true});
  std::string newPassword = body.text("new_password", {.required = true, .min = 6});
  if (!body.ok()) {
    return http::invalidRequest("phone, otp, and new_password (min 6 chars) are required");
  }

  // Any attempt spends the code, so that each code can be tried once.
  auto entry = resetCodes.take(config.SupermarketID + ":" + phone);
  if (!entry || entry->code != otp || clock.now() > entry->expiresAt) {
    return http::errorReply(400, "Invalid or expired OTP", "OTP_INVALID");
  }

  // The code is already spent here, so after a failure from this point on the user has to request
  // a new one.
  auto hash = HashPassword(newPassword);
  if (!hash) return http::errorReply(500, "Failed to process password", "INTERNAL_ERROR");

  auto updated = DB.exec(
      "UPDATE users SET password_hash = ?, updated_at = datetime('now') "
      "WHERE phone = ? AND supermarket_id = ? AND is_active = 1",
      {*hash, phone, config.SupermarketID});
  if (!updated) {
    logger.error("reset password failed", {{"error", updated.error().message}});
    return http::errorReply(500, "Failed to update password", "INTERNAL_ERROR");
  }
  // No row matches when the account was deactivated or changed its phone after the code was
  // issued.
  if (updated->changes == 0) return http::errorReply(400, "User not found", "USER_NOT_FOUND");
  return http::jsonReply(
      200, json{{"message", "Password has been reset successfully."}, {"success", true}});
}

}  // namespace store
