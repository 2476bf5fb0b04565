/*
 * Keeps a store's fiscal years: adds them in unbroken order, marks one as current, reports what is
 * still unsettled and closes a year once it has ended. The three operations that write do their
 * checks and updates in one transaction, queue the change for the central server and then commit,
 * so an early return commits nothing. Closing copies the stock on hand into the opening stock of
 * the following year, but only if that year exists by then; create it first if stock is to be
 * carried over.
 */
#include "core/ids.h"
#include "db/row_json.h"
#include "handlers/handler.h"
#include "http/binding.h"

namespace store {
namespace {

// Years are written as YYYY in the start and end dates.
constexpr std::int64_t kFirstYear = 1;
// Both bounds are inclusive. After 9999 no further year can be added, since 10000 fails this range
// test before the gap check is reached.
constexpr std::int64_t kLastYear = 9999;

// A count that informs a decision or a status; a failed read counts as 0.
template <class Reader>
std::int64_t countOf(Reader& reader, std::string_view sql, const db::Params& params) {
  // The outer test is for a failed read, the inner one for a missing row. The reader is a template
  // parameter so that a count can run inside an open transaction or directly on the database.
  auto row = reader.queryRow(sql, params);
  return row && *row ? (*row)->integer(0) : 0;
}

// Used both by the close and by the status reply, so the number shown is the number that blocks.
// Bind the supermarket first, then the fiscal year; the same holds for the drafts below.
constexpr std::string_view kPendingExpenses =
    "SELECT COUNT(*) FROM expenses WHERE supermarket_id = ? AND fiscal_year_id = ? "
    "AND status = 'pending'";
constexpr std::string_view kDraftDistributions =
    "SELECT COUNT(*) FROM distributions WHERE supermarket_id = ? AND fiscal_year_id = ? "
    "AND status = 'draft'";

}  // namespace

http::Reply Handler::ListFiscalYears(http::Context&) {
  auto rows = DB.query("SELECT * FROM fiscal_years WHERE supermarket_id = ? ORDER BY year DESC",
                       {config.SupermarketID});
  if (!rows) return http::dbError("Failed to fetch fiscal years");
  return http::jsonReply(200, json{{"data", db::rowsToJson(*rows)}});
}

http::Reply Handler::CreateFiscalYear(http::Context& c) {
  http::Body body(c.body());
  std::int64_t year = body.integer("year", {.required = true});
  if (!body.ok() || year < kFirstYear || year > kLastYear) return http::invalidRequest();

  // The checks and the insert share one transaction, so two requests cannot both pass them.
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  // Tested before the gap check, so that an existing year gets its own answer: with 2023 and 2024
  // stored, a request for 2023 returns 409, not YEAR_GAP.
  if (countOf(*tx, "SELECT COUNT(*) FROM fiscal_years WHERE supermarket_id = ? AND year = ?",
              {config.SupermarketID, year}) > 0) {
    return http::errorReply(409, "Fiscal year already exists", "DUPLICATE_YEAR");
  }
  auto latest = tx->queryRow("SELECT MAX(year) FROM fiscal_years WHERE supermarket_id = ?",
                             {config.SupermarketID});
  // MAX over no rows still returns one row, holding NULL, so a store without years may start with
  // any year in range. After that only the successor of the latest passes: with 2024 stored, 2025
  // is accepted, while 2026 and 2020 are refused.
  if (latest && *latest && !(*latest)->null(0)) {
    const std::int64_t expected = (*latest)->integer(0) + 1;
    if (year != expected) {
      return http::errorReply(
          400, "Year must be " + std::to_string(expected) + " (no gaps allowed)", "YEAR_GAP");
    }
  }

  const std::string id = NewUUID();
  const std::string startDate = std::to_string(year) + "-01-01";
  const std::string endDate = std::to_string(year) + "-12-31";
  // A new year is open but not current; SetCurrentFiscalYear has to mark it.
  auto inserted = tx->exec(
      "INSERT INTO fiscal_years (id, supermarket_id, year, start_date, end_date, is_current, "
      "status) VALUES (?, ?, ?, ?, ?, 0, 'open')",
      {id, config.SupermarketID, year, startDate, endDate});
  if (!inserted) {
    logger.error("create fiscal year failed", {{"error", inserted.error().message}});
    return http::dbError("Failed to create fiscal year");
  }
  addToSyncQueue(*tx, "fiscal_years", id, "INSERT", json{{"id", id}, {"year", year}});
  if (!tx->commit()) return http::txCommitError();

  return http::jsonReply(201, json{{"id", id},
                                   {"year", year},
                                   {"start_date", startDate},
                                   {"end_date", endDate},
                                   {"status", "open"}});
}

http::Reply Handler::SetCurrentFiscalYear(http::Context& c) {
  const std::string id = c.param("id");
  auto tx = DB.begin();
  if (!tx) return http::dbError("Database error");
  // The year must be found before the flags are touched: with an unknown id, the first update
  // would clear the current year and the second would set none.
  auto found = tx->queryRow("SELECT year FROM fiscal_years WHERE id = ? AND supermarket_id = ?",
                            {id, config.SupermarketID});
  if (!found || !*found) return http::notFound("Fiscal year not found");
  const std::int64_t year = (*found)->integer(0);

  // Clears the flag on all the store's years, the chosen one included, so it must run before the
  // flag is set. Sharing a transaction, the two updates leave exactly one current year on commit.
  // The year's status plays no part, so a closed year can be made current.
  auto cleared = tx->exec(
      "UPDATE fiscal_years SET is_current = 0, updated_at = datetime('now') "
      "WHERE supermarket_id = ?",
      {config.SupermarketID});
  if (!cleared) return http::dbError("Failed to clear current fiscal year");
  auto set = tx->exec(
      "UPDATE fiscal_years SET is_current = 1, updated_at = datetime('now') "
      "WHERE id = ? AND supermarket_id = ?",
      {id, config.SupermarketID});
  if (!set) return http::dbError("Failed to set current fiscal year");

  addToSyncQueue(*tx, "fiscal_years", id, "UPDATE", json{{"id", id}, {"is_current", 1}});
  if (!tx->commit()) return http::dbError("Commit failed");
  return http::jsonReply(200, json{{"id", id}, {"year", year}, {"is_current", true}});
}

http::Reply Handler::CloseFiscalYear(http::Context& c) {
  const std::string id = c.param("id");
  const std::string userId = c.userId.value_or("");
  // Checks and close in one transaction: an expense or a draft recorded meanwhile is either
  // seen by the checks or refused because the year is closed.
  auto tx = DB.begin();
  if (!tx) return http::dbError("Database error");
  // The last column is the date test, done by SQLite with its UTC date, and yields 1 or 0. The end
  // date itself counts as reached: a year ending 2024-12-31 gives 0 on 2024-12-30 and 1 on
  // 2024-12-31.
  auto found = tx->queryRow(
      "SELECT year, status, end_date, date('now') >= end_date FROM fiscal_years "
      "WHERE id = ? AND supermarket_id = ?",
      {id, config.SupermarketID});
  if (!found || !*found) return http::notFound("Fiscal year not found");
  const db::Row& fiscalYear = **found;
  const std::int64_t year = fiscalYear.integer(0);
  if (fiscalYear.text(1) != "open") {
    return http::errorReply(409, "Fiscal year is not open", "NOT_OPEN");
  }
  if (fiscalYear.integer(3) != 1) {
    return http::errorReply(
        400, "Cannot close fiscal year before end date (" + fiscalYear.text(2) + ")", "TOO_EARLY");
  }
  if (auto pending = countOf(*tx, kPendingExpenses, {config.SupermarketID, id}); pending > 0) {
    return http::errorReply(
        400, "Cannot close: " + std::to_string(pending) + " pending expenses remain",
        "PENDING_EXPENSES");
  }
  if (auto drafts = countOf(*tx, kDraftDistributions, {config.SupermarketID, id}); drafts > 0) {
    return http::errorReply(
        400, "Cannot close: " + std::to_string(drafts) + " draft distributions remain",
        "DRAFT_DISTRIBUTIONS");
  }
  // Closing 2024 looks for 2025. Without such a year the id stays empty, the close still goes
  // through and the reply reports 0 seeded lines.
  auto next = tx->queryRow("SELECT id FROM fiscal_years WHERE supermarket_id = ? AND year = ?",
                           {config.SupermarketID, year + 1});
  const std::string nextYearId = next && *next ? (*next)->text(0) : "";

  auto closed = tx->exec(
      "UPDATE fiscal_years SET status = 'closed', closing_approved_by = ?, "
      "closing_approved_at = datetime('now'), updated_at = datetime('now') "
      "WHERE id = ? AND supermarket_id = ?",
      {userId, id, config.SupermarketID});
  if (!closed) {
    logger.error("close fiscal year failed", {{"error", closed.error().message}});
    return http::dbError("Failed to close fiscal year");
  }

  // The stock on hand now opens the next year. Losing part of it would leave the next year
  // with wrong opening stock, so any failure fails the close.
  std::int64_t seeded = 0;
  if (!nextYearId.empty()) {
    auto stock = tx->query(
        "SELECT supermarket_id, location_id, item_id, quantity_on_hand FROM inventory "
        "WHERE supermarket_id = ?",
        {config.SupermarketID});
    if (!stock) {
      logger.error("read stock for carry-forward failed", {{"error", stock.error().message}});
      return http::dbError("Failed to close fiscal year");
    }
    for (const db::Row& row : *stock) {
      // A null in any of the four columns ends the whole close, even after earlier rows were
      // written, because the commit comes only after the loop.
      if (row.null(0) || row.null(1) || row.null(2) || row.null(3)) {
        logger.error("read stock for carry-forward failed", {{"error", "incomplete stock row"}});
        return http::dbError("Failed to close fiscal year");
      }
      // The quantity replaces an opening quantity already recorded for the next year and is not
      // added to it. If 5 were recorded and 8 are on hand, the row ends at 8 and keeps its id,
      // unit cost and creator. The cost of '0' applies to new rows only.
      auto carried = tx->exec(
          "INSERT INTO inventory_opening (id, supermarket_id, location_id, item_id, "
          "fiscal_year_id, quantity, unit_cost, created_by) VALUES (?, ?, ?, ?, ?, ?, '0', ?) "
          "ON CONFLICT (supermarket_id, location_id, item_id, fiscal_year_id) DO UPDATE SET "
          "quantity = excluded.quantity, updated_at = datetime('now')",
          {NewUUID(), row[0], row[1], row[2], nextYearId, row[3], userId});
      if (!carried) {
        logger.error("carry stock forward failed",
                     {{"error", carried.error().message}, {"item_id", row.text(2)}});
        return http::dbError("Failed to close fiscal year");
      }
      // Counts rows inserted and rows updated alike.
      ++seeded;
    }
  }

  addToSyncQueue(*tx, "fiscal_years", id, "UPDATE", json{{"id", id}, {"status", "closed"}});
  if (!tx->commit()) return http::dbError("Commit failed");
  return http::jsonReply(200, json{{"id", id},
                                   {"year", year},
                                   {"status", "closed"},
                                   {"inventory_lines_seeded", seeded}});
}

http::Reply Handler::GetFiscalYearStatus(http::Context& c) {
  const std::string id = c.param("id");
  auto found = DB.queryRow("SELECT * FROM fiscal_years WHERE id = ? AND supermarket_id = ?",
                           {id, config.SupermarketID});
  if (!found || !*found) return http::notFound("Fiscal year not found");

  json data = db::rowToJson(**found);
  // Added to the year's own columns in the reply. The count is taken directly on the database,
  // outside any transaction, so it can have changed by the time a close is requested; the close
  // counts again.
  data["pending_expenses"] = countOf(DB, kPendingExpenses, {config.SupermarketID, id});
  data["draft_distributions"] = countOf(DB, kDraftDistributions, {config.SupermarketID, id});
  // Covers the whole store, not just this year, and the close does not test it.
  data["unapproved_stock_counts"] =
      countOf(DB,
              "SELECT COUNT(*) FROM stock_counts WHERE supermarket_id = ? AND status != 'approved'",
              {config.SupermarketID});
  return http::jsonReply(200, json{{"data", data}});
}

}  // namespace store
