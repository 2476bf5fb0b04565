/*
 * Serves the expense endpoints: a filtered, paged list, the two choice lists for the entry form,
 * creation, and the decision that approves or rejects. An expense enters as pending in
 * CreateExpense and leaves that state in ApproveExpense, which refuses one already decided. Both
 * writers check their input first, then do the state check, the write and the sync queue entry in
 * one transaction, so these belong to the same commit. Statements on expenses and fiscal_years are
 * bound to config.SupermarketID; expense_categories is read without that filter.
 */
#include "core/decimal_text.h"
#include "core/formats.h"
#include "core/ids.h"
#include "handlers/handler.h"
#include "handlers/page_reply.h"
#include "handlers/rows_reply.h"
#include "http/binding.h"
#include "http/pagination.h"

namespace store {

// Both filters are optional: each value is bound twice, and an empty one makes its condition true
// for all rows. With status=pending and no category_id, the first bracket compares e.status with
// 'pending' and the second holds through '' = ''. The count query repeats these conditions, so a
// filter added to one has to be added to the other, or the total would describe a different set of
// rows.
http::Reply Handler::ListExpenses(http::Context& c) {
  http::Page page = http::paginationParams(c);
  const std::string status = c.query("status");
  const std::string categoryId = c.query("category_id");
  auto rows = DB.query(
      "SELECT e.*, ec.name_en AS category_name_en, ec.name_ar AS category_name_ar "
      "FROM expenses e JOIN expense_categories ec ON ec.id = e.category_id "
      "WHERE e.supermarket_id = ? AND (? = '' OR e.status = ?) AND (? = '' OR e.category_id = ?) "
      "ORDER BY e.expense_date DESC LIMIT ? OFFSET ?",
      {config.SupermarketID, status, status, categoryId, categoryId, page.limit, page.offset});
  if (!rows) {
    logger.error("list expenses failed", {{"error", rows.error().message}});
    return http::dbError("Failed to fetch expenses");
  }
  return pageReply(*rows, DB.queryRow("SELECT COUNT(*) FROM expenses WHERE supermarket_id = ? "
                                      "AND (? = '' OR status = ?) AND (? = '' OR category_id = ?)",
                                      {config.SupermarketID, status, status, categoryId,
                                       categoryId}));
}

// The society's categories, for the choice on the expense form: a handful of rows, unpaged.
http::Reply Handler::ListExpenseCategories(http::Context&) {
  // The id settles the order of categories that share an English name.
  auto rows = DB.query(
      "SELECT id, name_en, name_ar FROM expense_categories ORDER BY name_en, id");
  if (!rows) {
    logger.error("list expense categories failed", {{"error", rows.error().message}});
    return http::dbError("Failed to fetch expense categories");
  }
  return rowsReply(*rows);
}

// The years an expense may still be recorded in (the open ones), for the staff who record
// expenses without managing the years.
http::Reply Handler::ListExpenseYears(http::Context&) {
  auto rows = DB.query(
      "SELECT id, year, start_date, end_date, is_current FROM fiscal_years "
      "WHERE supermarket_id = ? AND status = 'open' ORDER BY year DESC",
      {config.SupermarketID});
  if (!rows) {
    logger.error("list expense years failed", {{"error", rows.error().message}});
    return http::dbError("Failed to fetch fiscal years");
  }
  return rowsReply(*rows);
}

// An expense is refused for bad input before a transaction is opened, and for a closed year before
// anything is written.
http::Reply Handler::CreateExpense(http::Context& c) {
  http::Body body(c.body());
  std::string categoryId = body.text("category_id", {.required = true});
  auto description = body.optionalText("description");
  std::string amount = body.text("amount", {.required = true});
  std::string expenseDate = body.text("expense_date", {.required = true});
  std::string paymentMethod = body.text("payment_method", {.required = true});
  auto referenceNumber = body.optionalText("reference_number");
  auto receiptUrl = body.optionalText("receipt_url");
  std::string fiscalYearId = body.text("fiscal_year_id", {.required = true});
  auto notes = body.optionalText("notes");
  bool isBackdated = body.boolean("is_backdated");
  // The readers record a missing or wrong field in body instead of returning an error, so one
  // check after the last field covers them all. It has to come before any value is used.
  if (!body.ok()) return http::invalidRequest();
  // The amount stays text from the request to the insert and the sync entry; this check is what
  // makes it a number.
  if (!isDecimalText(amount)) return http::invalidRequest("amount must be a number");
  if (!parseDateTime(expenseDate)) return http::invalidRequest("expense_date must be a date");

  // A closed year's books stay as they were closed: neither the named year nor the year the
  // expense date falls in may be closed.
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  // Cutting the date to its first ten characters lets an expense with a time match a year's last
  // day: "2024-12-31 18:00" would sort after an end_date of "2024-12-31" and slip past the check.
  // The count is 2 when the named year and the dated one are different closed years, hence the
  // test for more than zero.
  auto closedYear = tx->queryRow(
      "SELECT COUNT(*) FROM fiscal_years WHERE supermarket_id = ? AND status = 'closed' "
      "AND (id = ? OR (start_date <= substr(?, 1, 10) AND end_date >= substr(?, 1, 10)))",
      {config.SupermarketID, fiscalYearId, expenseDate, expenseDate});
  // COUNT yields a row even when nothing matches, so a missing row is treated like a failed query:
  // the expense is refused, not assumed to fall in an open year.
  if (!closedYear || !*closedYear) {
    logger.error("create expense failed", {{"error", "cannot read fiscal year status"}});
    return http::dbError("Failed to create expense");
  }
  if ((*closedYear)->integer(0) > 0) {
    return http::errorReply(409, "Fiscal year is closed", "FISCAL_YEAR_CLOSED");
  }

  const std::string id = NewUUID();
  // Fourteen columns take thirteen parameters because the status is fixed as 'pending' in the SQL;
  // the client has no say in it. submitted_by is an empty string when the request carries no user.
  auto inserted = tx->exec(
      "INSERT INTO expenses (id, supermarket_id, category_id, description, amount, expense_date, "
      "payment_method, reference_number, receipt_url, status, submitted_by, fiscal_year_id, "
      "notes, is_backdated) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?, ?, ?)",
      {id, config.SupermarketID, categoryId, description, amount, expenseDate, paymentMethod,
       referenceNumber, receiptUrl, c.userId.value_or(""), fiscalYearId, notes, isBackdated});
  if (!inserted) {
    logger.error("create expense failed", {{"error", inserted.error().message}});
    return http::dbError("Failed to create expense");
  }
  // Queued on the same transaction and before the commit, so the entry is tied to the insert it
  // reports.
  addToSyncQueue(*tx, "expenses", id, "INSERT", json{{"amount", amount}, {"id", id}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(201, json{{"id", id}, {"status", "pending"}});
}

http::Reply Handler::ApproveExpense(http::Context& c) {
  const std::string id = c.param("id");
  http::Body body(c.body());
  std::string action = body.text("action", {.required = true, .oneOf = {"approve", "reject"}});
  auto reason = body.optionalText("rejection_reason");
  if (!body.ok()) return http::invalidRequest();

  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  // An id that belongs to another supermarket gets the same answer as one that does not exist.
  auto found = tx->queryRow("SELECT status FROM expenses WHERE id = ? AND supermarket_id = ?",
                            {id, config.SupermarketID});
  if (!found || !*found) return http::notFound("Expense not found");
  // A decision is made once: a second call would otherwise overwrite the first one's approver,
  // time and reason.
  if ((*found)->text(0) != "pending") {
    return http::errorReply(409, "Expense is not pending", "NOT_PENDING");
  }

  // The oneOf check above leaves two possible actions, so whatever is not "reject" is "approve".
  const std::string status = action == "reject" ? "rejected" : "approved";
  // The approved_by and approved_at columns record who decided and when for rejections too, in UTC
  // as SQLite's datetime('now') gives it. The reason is stored as sent, whichever way the decision
  // went.
  auto updated = tx->exec(
      "UPDATE expenses SET status = ?, approved_by = ?, approved_at = datetime('now'), "
      "rejection_reason = ? WHERE id = ? AND supermarket_id = ?",
      {status, c.userId.value_or(""), reason, id, config.SupermarketID});
  if (!updated) {
    logger.error("update expense failed", {{"error", updated.error().message}});
    return http::dbError("Failed to update expense");
  }
  addToSyncQueue(*tx, "expenses", id, "UPDATE", json{{"id", id}, {"status", status}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(200, json{{"id", id}, {"status", status}});
}

}  // namespace store
