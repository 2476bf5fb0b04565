/*
 * Opens and closes a cashier's session at a till. Opening refuses a second open session for the
 * same cashier and stores the opening cash; closing adds the cash sales made since then, works out
 * what the drawer should hold and stores how far the counted cash is from it. Each does its
 * look-up, its write and its sync queue entry in one transaction and answers after the commit. The
 * status links them: opening writes 'open', and closing accepts nothing else.
 */
#include "core/formats.h"
#include "core/ids.h"
#include "handlers/handler.h"
#include "http/binding.h"

namespace store {

// The cashier is the user of the request, not a field of the body, so a session is opened in the
// caller's own name.
http::Reply Handler::POSSessionOpen(http::Context& c) {
  http::Body body(c.body());
  std::string terminalID = body.text("terminal_id", {.required = true});
  std::string openingCash = body.text("opening_cash", {.required = true});
  if (!body.ok()) return http::invalidRequest("terminal_id and opening_cash required");
  const std::string cashierID = c.userId.value_or("");

  // The look-up and the insert share one transaction, so two opens by one cashier that arrive
  // together cannot both find no open session.
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();

  auto open = tx->queryRow(
      "SELECT id FROM pos_sessions WHERE cashier_id = ? AND supermarket_id = ? AND status = 'open'",
      {cashierID, config.SupermarketID});
  // The refusal carries the id of the session found, which is the session_id that POSSessionClose
  // asks for.
  if (open && *open) {
    return http::errorReply(409, "You already have an open session", "SESSION_ALREADY_OPEN",
                            json{{"session_id", (*open)->text(0)}});
  }

  const std::string id = NewUUID();
  const TimePoint openedAt = clock.now();
  auto inserted = tx->exec(
      "INSERT INTO pos_sessions (id, supermarket_id, cashier_id, terminal_id, location_id, "
      "opened_at, opening_cash, status) VALUES (?, ?, ?, ?, ?, ?, ?, 'open')",
      {id, config.SupermarketID, cashierID, terminalID, config.LocationID,
       formatClockTimestamp(openedAt), openingCash});
  if (!inserted) return http::dbError("Failed to create session");

  // Serves as the queue entry and as the base of the reply; location and status are added to the
  // reply only.
  const json opened{{"id", id},
                    {"cashier_id", cashierID},
                    {"terminal_id", terminalID},
                    {"opening_cash", openingCash},
                    {"opened_at", formatRfc3339(openedAt)}};
  addToSyncQueue(*tx, "pos_sessions", id, "INSERT", opened);
  if (!tx->commit()) return http::txCommitError();

  json reply = opened;
  reply["location_id"] = config.LocationID;
  reply["status"] = "open";
  return http::jsonReply(201, reply);
}

http::Reply Handler::POSSessionClose(http::Context& c) {
  http::Body body(c.body());
  std::string sessionID = body.text("session_id", {.required = true});
  std::string closingCash = body.text("closing_cash", {.required = true});
  if (!body.ok()) return http::invalidRequest("session_id and closing_cash required");
  const std::string cashierID = c.userId.value_or("");

  // Reading, computing and closing in one transaction: a second close, or a sale, cannot slip
  // in between the check of the status and the update.
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();

  auto session = tx->queryRow(
      "SELECT id, cashier_id, opening_cash, status FROM pos_sessions "
      "WHERE id = ? AND supermarket_id = ?",
      {sessionID, config.SupermarketID});
  if (!session || !*session) return http::notFound("Session not found");
  const db::Row& row = **session;
  // The status is tested before the owner, so a closed session of another cashier is answered as
  // not open, not as forbidden.
  if (row.text(3) != "open") {
    return http::errorReply(409, "Session is not open", "SESSION_NOT_OPEN");
  }
  if (row.text(1) != cashierID) {
    return http::errorReply(403, "Session belongs to another cashier", "FORBIDDEN");
  }
  const std::string openingCash = row.text(2);

  // Sales are stamped in whole seconds while the opening time carries a fraction: comparing
  // with the opening's whole second counts a sale made in the same second as the opening.
  db::Param cashSales = "0.000";
  // Sales are matched to the session by cashier and time, not by a session id. The first 19
  // characters of the opening time reach as far as the seconds: an opening at 08:00:00.250 is
  // compared as 08:00:00. A session without cash sales sums to 0 through COALESCE.
  auto sales = tx->queryRow(
      "SELECT CAST(COALESCE(SUM(total_amount), 0) AS REAL) FROM sales_transactions "
      "WHERE supermarket_id = ? AND cashier_id = ? AND payment_method = 'cash' "
      "AND status = 'completed' "
      "AND created_at >= (SELECT substr(opened_at, 1, 19) FROM pos_sessions WHERE id = ?)",
      {config.SupermarketID, cashierID, sessionID});
  if (sales && *sales) cashSales = (*sales)->real(0);

  std::string expectedCash = openingCash;
  // The opening cash is text here, and SQLite's + converts it to a number before adding.
  auto expected = tx->queryRow("SELECT CAST(? + ? AS REAL)", {openingCash, cashSales});
  if (expected && *expected) expectedCash = (*expected)->text(0);

  std::string difference = "0.000";
  // Counted minus expected: negative when cash is missing, positive when there is too much.
  auto diff = tx->queryRow("SELECT CAST(? - ? AS REAL)", {closingCash, expectedCash});
  if (diff && *diff) difference = (*diff)->text(0);

  // Taken once, so the row and the reply name the same moment.
  const TimePoint closedAt = clock.now();
  auto updated = tx->exec(
      "UPDATE pos_sessions SET status = 'closed', closed_at = ?, closing_cash = ?, "
      "expected_cash = ?, cash_difference = ? WHERE id = ? AND supermarket_id = ?",
      {formatClockTimestamp(closedAt), closingCash, expectedCash, difference, sessionID,
       config.SupermarketID});
  if (!updated) return http::dbError("Failed to close session");

  addToSyncQueue(*tx, "pos_sessions", sessionID, "UPDATE",
                 json{{"id", sessionID},
                      {"status", "closed"},
                      {"closing_cash", closingCash},
                      {"expected_cash", expectedCash},
                      {"cash_difference", difference}});
  if (!tx->commit()) return http::txCommitError();

  return http::jsonReply(200, json{{"id", sessionID},
                                   {"status", "closed"},
                                   {"opening_cash", openingCash},
                                   {"closing_cash", closingCash},
                                   {"expected_cash", expectedCash},
                                   {"cash_difference", difference},
                                   {"closed_at", formatRfc3339(closedAt)}});
}

}  // namespace store
