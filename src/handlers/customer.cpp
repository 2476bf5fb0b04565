/*
 * Serves members themselves: sign-in with a one-time code sent to their phone, then their profile,
 * IBAN submission, distributions and purchases. RequestOTP stores a code, and VerifyOTP spends it
 * and issues a token that carries the id of the box number record. The later handlers take that id
 * from c.userId and bind it together with the store id, so a member reaches only their own
 * records. Wrong codes are counted in memberCodeFailures, which VerifyOTP alone touches here.
 */
#include <chrono>

#include "auth/jwt.h"
#include "core/ids.h"
#include "db/row_json.h"
#include "handlers/handler.h"
#include "handlers/page_reply.h"
#include "http/binding.h"
#include "http/pagination.h"

namespace store {
namespace {

// A code issued at 10:00 expires at 10:05.
constexpr auto kCodeLifetime = std::chrono::minutes(5);
// Codes issued per phone per hour, and wrong codes per phone within the failure window
// before every open code of that phone is spent.
constexpr std::int64_t kCodesPerHour = 5;
// Tested with >=, so the fifth wrong code itself triggers the revocation, not the sixth.
constexpr std::size_t kWrongCodesAllowed = 5;

// One reply for a wrong, expired or already used code, so the caller is not told which it was.
http::Reply invalidCode() { return http::errorReply(401, "Invalid or expired OTP", "OTP_INVALID"); }

}  // namespace

// Only the phone of an active member of this store gets a code. The code is committed before it is
// sent, so one that arrives is already there for VerifyOTP to find.
http::Reply Handler::RequestOTP(http::Context& c) {
  http::Body body(c.body());
  std::string phone = body.text("phone", {.required = true});
  if (!body.ok()) return http::invalidRequest("phone required");

  auto member =
      DB.queryRow("SELECT id FROM box_numbers WHERE phone = ? AND supermarket_id = ? AND is_active = 1",
                  {phone, config.SupermarketID});
  if (!member || !*member) {
    return http::errorReply(404, "Phone number not found", "PHONE_NOT_FOUND");
  }

  std::string code = GenerateOTP();
  TimePoint expiresAt = clock.now() + kCodeLifetime;

  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  // Counted on the transaction that also inserts the new code. With a limit of 5, four codes in
  // the past hour let a fifth through, and five refuse the next. Spent codes count too, since the
  // query does not look at used.
  auto issued = tx->queryRow(
      "SELECT COUNT(*) FROM customer_otp WHERE phone = ? AND supermarket_id = ? "
      "AND created_at > datetime('now', '-1 hour')",
      {phone, config.SupermarketID});
  if (issued && *issued && (*issued)->integer(0) >= kCodesPerHour) {
    logger.warn("OTP request rate limited", {{"phone", phone}});
    return http::errorReply(429, "Rate limit exceeded", "RATE_LIMITED");
  }
  auto saved = tx->exec(
      "INSERT INTO customer_otp (id, phone, supermarket_id, otp_code, expires_at) "
      "VALUES (?, ?, ?, ?, ?)",
      {NewUUID(), phone, config.SupermarketID, code, formatClockTimestamp(expiresAt)});
  if (!saved) {
    logger.error("failed to save OTP", {{"error", saved.error().message}});
    return http::dbError("Failed to generate OTP");
  }
  if (!tx->commit()) return http::txCommitError();

  if (Status sent = SendWhatsAppOTP(config.SupermarketID, phone, code); !sent) {
    logger.error("failed to send OTP via WhatsApp, logged only",
                 {{"phone", phone}, {"error", sent.error().message}});
  } else {
    logger.info("OTP generated", {{"phone", phone}, {"expires_at", formatRfc3339(expiresAt)}});
  }
  return http::jsonReply(200, json{{"expires_at", formatRfc3339(expiresAt)}, {"message", "OTP sent"}});
}

http::Reply Handler::VerifyOTP(http::Context& c) {
  http::Body body(c.body());
  std::string phone = body.text("phone", {.required = true});
  std::string otp = body.text("otp", {.required = true});
  if (!body.ok()) return http::invalidRequest("phone and otp required");

  // Failures are counted per store and phone, whichever code was tried, so changing the guess does
  // not start a new count.
  const std::string failureKey = config.SupermarketID + ":" + phone;
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  // The code, its unused state and its expiry are tested in one query. If the same code was issued
  // twice and both are open, the newer one is taken.
  auto found = tx->queryRow(
      "SELECT id FROM customer_otp WHERE phone = ? AND supermarket_id = ? AND otp_code = ? "
      "AND used = 0 AND expires_at > datetime('now') ORDER BY created_at DESC LIMIT 1",
      {phone, config.SupermarketID, otp});
  if (!found || !*found) {
    if (memberCodeFailures.record(failureKey, clock.now()) >= kWrongCodesAllowed) {
      // Too many wrong guesses: no open code of this phone may be used any more.
      (void)tx->exec(
          "UPDATE customer_otp SET used = 1 WHERE phone = ? AND supermarket_id = ? AND used = 0",
          {phone, config.SupermarketID});
      // The count is reset only when the revocation is committed. Otherwise it stays, and the next
      // wrong code within the window tries the revocation again.
      if (tx->commit()) memberCodeFailures.clear(failureKey);
      logger.warn("too many wrong OTP attempts, open codes revoked", {{"phone", phone}});
    }
    return invalidCode();
  }
  (void)tx->exec("UPDATE customer_otp SET used = 1 WHERE id = ?", {(*found)->text(0)});

  // Read before the commit but tested after it, so the code is spent even if the phone no longer
  // belongs to an active member.
  auto member = tx->queryRow(
      "SELECT id, box_number, COALESCE(first_name_ar, '') as first_name_ar FROM box_numbers "
      "WHERE phone = ? AND supermarket_id = ? AND is_active = 1",
      {phone, config.SupermarketID});
  if (!tx->commit()) return http::txCommitError();
  memberCodeFailures.clear(failureKey);
  if (!member || !*member) return http::notFound("Box number not found");

  std::string memberId = (*member)->text(0);
  // The token carries the record's id as its user and the fixed role "customer" in place of a
  // staff role.
  auto token = auth::GenerateToken(memberId, config.SupermarketID, "customer", config.JWTSecret,
                                   clock.now());
  if (!token) return http::errorReply(500, "Token generation failed", "TOKEN_ERROR");
  return http::jsonReply(200, json{{"box_number", (*member)->integer(1)},
                                   {"box_number_id", memberId},
                                   {"name", (*member)->text(2)},
                                   {"token", *token}});
}

// The columns are named one by one, so others, such as iban_pending, stay out of the reply.
http::Reply Handler::GetProfile(http::Context& c) {
  auto found = DB.queryRow(
      "SELECT id, supermarket_id, box_number, first_name_ar, second_name_ar, third_name_ar, "
      "last_name_ar, first_name_en, last_name_en, phone, civil_id, email, iban, iban_status, "
      "is_active, joined_date FROM box_numbers WHERE id = ? AND supermarket_id = ?",
      {c.userId.value_or(""), config.SupermarketID});
  if (!found || !*found) return http::notFound("Profile not found");
  return http::jsonReply(200, db::rowToJson(**found));
}

http::Reply Handler::SubmitIBAN(http::Context& c) {
  http::Body body(c.body());
  std::string iban = body.text("iban", {.required = true});
  if (!body.ok()) return http::invalidRequest("iban required");

  std::string memberId = c.userId.value_or("");
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  // The new IBAN goes to iban_pending, so an accepted one in iban stays in place until VerifyIBAN
  // decides. Submitting again overwrites the pending value and renews iban_submitted_at, which
  // moves the member to the back of IBANQueue.
  auto updated = tx->exec(
      "UPDATE box_numbers SET iban_pending = ?, iban_status = 'pending_manual', "
      "iban_submitted_at = datetime('now') WHERE id = ? AND supermarket_id = ?",
      {iban, memberId, config.SupermarketID});
  if (!updated) return http::dbError("Failed to submit IBAN");
  // A token that names no member of this store (a staff token, a removed member) has nothing
  // to submit for; it must not be told that a submission awaits verification.
  if (updated->changes == 0) return http::notFound("Profile not found");
  // Queued only after a row is known to have changed, and on the same transaction as that change.
  addToSyncQueue(*tx, "box_numbers", memberId, "UPDATE",
                 json{{"iban_pending", iban}, {"iban_status", "pending_manual"}, {"id", memberId}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(
      200, json{{"iban_status", "pending_manual"}, {"message", "IBAN submitted for verification"}});
}

// The store condition sits on the joined distribution, which also supplies the year and the
// status. The alias distribution_status makes plain that the status is not that of the line. The
// newest year comes first.
http::Reply Handler::GetDistributions(http::Context& c) {
  auto rows = DB.query(
      "SELECT dl.*, d.year, d.status as distribution_status FROM distribution_lines dl "
      "JOIN distributions d ON dl.distribution_id = d.id "
      "WHERE dl.box_number_id = ? AND d.supermarket_id = ? ORDER BY d.year DESC",
      {c.userId.value_or(""), config.SupermarketID});
  if (!rows) return http::dbError("Failed to fetch distributions");
  return http::jsonReply(200, json{{"data", db::rowsToJson(*rows)}});
}

http::Reply Handler::GetPurchases(http::Context& c) {
  http::Page page = http::paginationParams(c);
  std::string memberId = c.userId.value_or("");
  auto counted = DB.queryRow(
      "SELECT COUNT(*) FROM sales_transactions WHERE box_number_id = ? AND supermarket_id = ? "
      "AND status = 'completed'",
      {memberId, config.SupermarketID});
  // The conditions must stay the same as in the count above, or the total would not fit the pages.
  auto rows = DB.query(
      "SELECT id, receipt_number, transaction_date, CAST(total_amount AS TEXT) as total_amount, "
      "payment_method FROM sales_transactions WHERE box_number_id = ? AND supermarket_id = ? "
      "AND status = 'completed' ORDER BY transaction_date DESC LIMIT ? OFFSET ?",
      {memberId, config.SupermarketID, page.limit, page.offset});
  if (!rows) return http::dbError("Failed to fetch purchases");
  return pageReply(*rows, counted);
}

}  // namespace store
