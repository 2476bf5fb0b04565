/*
 * Manages the store's box number records: paged search, a single read with the purchase total,
 * creation, partial update, and the decision on a submitted IBAN with its waiting list. The
 * writing handlers share one path: parse the body, open a transaction, run the statement, queue
 * the change for sync on that same transaction, then commit. An error on the way returns before
 * the commit.
 */
#include "core/ids.h"
#include "db/row_json.h"
#include "handlers/handler.h"
#include "handlers/page_reply.h"
#include "http/binding.h"
#include "http/pagination.h"

namespace store {
namespace {

constexpr const char* kMemberExists =
    "SELECT COUNT(*) FROM box_numbers WHERE id = ? AND supermarket_id = ?";

// Runs on the caller's transaction, so the test and the update after it work on the same state. A
// failed query counts as absent, and the caller then answers not found.
bool memberExists(db::Transaction& tx, const std::string& id, const std::string& supermarketId) {
  auto counted = tx.queryRow(kMemberExists, {id, supermarketId});
  return counted && *counted && (*counted)->integer(0) > 0;
}

http::Reply memberNotFound() { return http::notFound("Box number not found"); }

}  // namespace

http::Reply Handler::ListBoxNumbers(http::Context& c) {
  http::Page page = http::paginationParams(c);
  std::string search = c.query("search");

  // Shared by the count and the page query, so the total covers the same records as the pages.
  std::string filter = " WHERE supermarket_id = ?";
  db::Params params{config.SupermarketID};
  if (!search.empty()) {
    // The five placeholders are filled by the five copies of the pattern pushed below, so a
    // further column here needs a higher loop count there. The parentheses keep the OR terms under
    // the store condition; without them a match on phone would bring in other stores' records.
    filter +=
        " AND (box_number LIKE ? OR first_name_ar LIKE ? OR last_name_ar LIKE ? OR civil_id LIKE ? "
        "OR phone LIKE ?)";
    // Matches anywhere in the column: a search for 12 becomes %12% and finds box numbers 12, 120
    // and 3124.
    std::string pattern = "%" + search + "%";
    for (int i = 0; i < 5; ++i) params.push_back(pattern);
  }

  auto counted = DB.queryRow("SELECT COUNT(*) FROM box_numbers" + filter, params);
  db::Params pageParams = params;
  pageParams.insert(pageParams.end(), {db::Param(page.limit), db::Param(page.offset)});
  auto rows = DB.query(
      "SELECT * FROM box_numbers" + filter + " ORDER BY box_number ASC LIMIT ? OFFSET ?",
      pageParams);
  // Only a failed page query is answered as an error here; the count goes to pageReply just as it
  // came back.
  if (!rows) return http::dbError("Failed to fetch box numbers");
  return pageReply(*rows, counted);
}

http::Reply Handler::GetBoxNumber(http::Context& c) {
  std::string id = c.param("id");
  auto found = DB.queryRow("SELECT * FROM box_numbers WHERE id = ? AND supermarket_id = ?",
                           {id, config.SupermarketID});
  if (!found || !*found) return memberNotFound();

  json member = db::rowToJson(**found);
  // Stands when the sum cannot be read, so the key is in the reply either way.
  std::string totalPurchases = "0.000";
  // SUM over no sales is NULL, which COALESCE turns into the integer 0; the cast then makes the
  // result REAL like any other sum. Only completed sales count.
  auto total = DB.queryRow(
      "SELECT CAST(COALESCE(SUM(total_amount), 0) AS REAL) FROM sales_transactions "
      "WHERE box_number_id = ? AND supermarket_id = ? AND status = 'completed'",
      {id, config.SupermarketID});
  if (total && *total) totalPurchases = formatAmount((*total)->real(0));
  member["total_purchases"] = totalPurchases;
  return http::jsonReply(200, member);
}

http::Reply Handler::CreateBoxNumber(http::Context& c) {
  http::Body body(c.body());
  // A failed read is noted in body, so ok() is asked once, after the last field, and before any
  // value is used.
  std::int64_t boxNumber = body.integer("box_number", {.required = true});
  std::string firstNameAr = body.text("first_name_ar", {.required = true});
  std::string secondNameAr = body.text("second_name_ar", {.required = true});
  std::string thirdNameAr = body.text("third_name_ar", {.required = true});
  std::string lastNameAr = body.text("last_name_ar", {.required = true});
  auto firstNameEn = body.optionalText("first_name_en");
  auto lastNameEn = body.optionalText("last_name_en");
  std::string phone = body.text("phone", {.required = true});
  std::string civilId = body.text("civil_id", {.required = true});
  auto email = body.optionalText("email");
  auto joinedDate = body.optionalText("joined_date");
  auto initialContribution = body.optionalText("initial_contribution");
  if (!body.ok()) return http::invalidRequest();

  std::string id = NewUUID();
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  // The values follow the column list by position, fourteen of each. An optional field with no
  // value is bound as NULL through Param.
  auto inserted = tx->exec(
      "INSERT INTO box_numbers (id, supermarket_id, box_number, first_name_ar, second_name_ar, "
      "third_name_ar, last_name_ar, first_name_en, last_name_en, phone, civil_id, email, "
      "joined_date, initial_contribution) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, config.SupermarketID, boxNumber, firstNameAr, secondNameAr, thirdNameAr, lastNameAr,
       firstNameEn, lastNameEn, phone, civilId, email, joinedDate, initialContribution});
  if (!inserted) {
    logger.error("create box number failed", {{"error", inserted.error().message}});
    return http::dbError("Failed to create box number");
  }
  // Queued on the insert's transaction, so the record and its sync entry are committed together or
  // not at all.
  addToSyncQueue(*tx, "box_numbers", id, "INSERT", json{{"box_number", boxNumber}, {"id", id}});
  if (!tx->commit()) return http::txCommitError();

  // Read back after the commit, so the reply also shows columns the database filled in. The record
  // exists by now, so a failed read still answers 201, with the two values known here.
  auto created = DB.queryRow("SELECT * FROM box_numbers WHERE id = ?", {id});
  if (!created || !*created) {
    return http::jsonReply(201, json{{"box_number", boxNumber}, {"id", id}});
  }
  return http::jsonReply(201, db::rowToJson(**created));
}

// A field with no value is bound as NULL, and COALESCE then keeps what is stored: a body with only
// a phone changes phone and updated_at. For the same reason this handler cannot set a column back
// to NULL.
http::Reply Handler::UpdateBoxNumber(http::Context& c) {
  std::string id = c.param("id");
  http::Body body(c.body());
  auto firstNameAr = body.optionalText("first_name_ar");
  auto secondNameAr = body.optionalText("second_name_ar");
  auto thirdNameAr = body.optionalText("third_name_ar");
  auto lastNameAr = body.optionalText("last_name_ar");
  auto firstNameEn = body.optionalText("first_name_en");
  auto lastNameEn = body.optionalText("last_name_en");
  auto phone = body.optionalText("phone");
  auto email = body.optionalText("email");
  auto civilId = body.optionalText("civil_id");
  auto isActive = body.optionalBoolean("is_active");
  if (!body.ok()) return http::invalidRequest();

  // Has three states: empty keeps the stored flag, 1 sets it and 0 clears it.
  std::optional<std::int64_t> activeFlag;
  if (isActive) activeFlag = *isActive ? 1 : 0;

  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  // An UPDATE that matches no row still succeeds, so an unknown id has to be caught before it.
  if (!memberExists(*tx, id, config.SupermarketID)) return memberNotFound();
  auto updated = tx->exec(
      "UPDATE box_numbers SET first_name_ar = COALESCE(?, first_name_ar), "
      "second_name_ar = COALESCE(?, second_name_ar), third_name_ar = COALESCE(?, third_name_ar), "
      "last_name_ar = COALESCE(?, last_name_ar), first_name_en = COALESCE(?, first_name_en), "
      "last_name_en = COALESCE(?, last_name_en), phone = COALESCE(?, phone), "
      "email = COALESCE(?, email), civil_id = COALESCE(?, civil_id), "
      "is_active = COALESCE(?, is_active), updated_at = datetime('now') "
      "WHERE id = ? AND supermarket_id = ?",
      {firstNameAr, secondNameAr, thirdNameAr, lastNameAr, firstNameEn, lastNameEn, phone, email,
       civilId, activeFlag, id, config.SupermarketID});
  if (!updated) {
    logger.error("update box number failed", {{"error", updated.error().message}});
    return http::dbError("Failed to update box number");
  }
  addToSyncQueue(*tx, "box_numbers", id, "UPDATE", json{{"id", id}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(200, json{{"id", id}, {"message", "Box number updated"}});
}

// Records the decision on an IBAN. Verifying stores the IBAN given in the body, while rejecting
// resets the status and leaves the iban column as it was. Both clear iban_pending and take the
// record out of the list that IBANQueue returns.
http::Reply Handler::VerifyIBAN(http::Context& c) {
  std::string id = c.param("id");
  http::Body body(c.body());
  std::string iban = body.text("iban", {.required = true});
  std::string action = body.text("action", {.required = true});
  if (!body.ok()) return http::invalidRequest();
  if (action != "verify" && action != "reject") {
    return http::invalidRequest("Action must be 'verify' or 'reject'");
  }

  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  if (!memberExists(*tx, id, config.SupermarketID)) return memberNotFound();
  // Each branch has its own parameter list, because verifying takes one placeholder more than
  // rejecting.
  auto updated =
      action == "verify"
          ? tx->exec("UPDATE box_numbers SET iban = ?, iban_status = 'verified', "
                     "iban_pending = NULL, updated_at = datetime('now') "
                     "WHERE id = ? AND supermarket_id = ?",
                     {iban, id, config.SupermarketID})
          : tx->exec("UPDATE box_numbers SET iban_status = 'none', iban_pending = NULL, "
                     "updated_at = datetime('now') WHERE id = ? AND supermarket_id = ?",
                     {id, config.SupermarketID});
  if (!updated) {
    logger.error("verify IBAN failed", {{"error", updated.error().message}});
    return http::dbError("Failed to update IBAN");
  }
  addToSyncQueue(*tx, "box_numbers", id, "UPDATE", json{{"iban_action", action}, {"id", id}});
  if (!tx->commit()) return http::txCommitError();
  // The message is built from the action word as it has always been ("IBAN verifyed").
  return http::jsonReply(200, json{{"id", id}, {"message", "IBAN " + action + "ed"}});
}

// Lists the longest-waiting submission first. The list is not paged, so the total is simply the
// number of rows returned.
http::Reply Handler::IBANQueue(http::Context&) {
  auto rows = DB.query(
      "SELECT * FROM box_numbers WHERE supermarket_id = ? "
      "AND iban_status IN ('pending_manual', 'pending_certificate') "
      "ORDER BY iban_submitted_at ASC",
      {config.SupermarketID});
  if (!rows) return http::dbError("Failed to fetch IBAN queue");
  return http::jsonReply(
      200, json{{"data", db::rowsToJson(*rows)}, {"total", static_cast<std::int64_t>(rows->size())}});
}

}  // namespace store
