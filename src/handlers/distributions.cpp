/*
 * Turns a year's net profit into an amount for each member and takes a distribution from draft to
 * approved. calculateDistribution gathers the inputs from the distribution, its fiscal year, the
 * store's settings and the members, and leaves the arithmetic to distributeSurplus. Preview and
 * approval both go through it, so what is shown and what is stored come from the same calculation.
 * Preview writes nothing; approval stores the totals and the member lines, raises the reserve
 * balance and queues the sync entries before one commit.
 */
#include <cstdio>

#include "core/decimal_text.h"
#include "core/ids.h"
#include "handlers/handler.h"
#include "handlers/page_reply.h"
#include "http/binding.h"
#include "http/pagination.h"
#include "services/distribution.h"

namespace store {
namespace {

// The order matters: CreateDistribution reads the percentages in this order and binds them by
// index to the matching INSERT columns.
const char* const kPercentKeys[] = {"statutory_reserve_percent", "share_interest_percent",
                                    "social_fund_percent", "board_bonus_percent",
                                    "dividend_pool_percent"};

// A stored value read as a 64-bit float, as the calculation needs it.
Result<double> floatOf(const db::Value& value, std::string_view column) {
  // The type depends on how the value was stored: CreateDistribution, for one, binds net_profit as
  // text. Unlike Row::real, this treats NULL and unreadable text as errors, so a calculation does
  // not go ahead on a zero that nobody entered.
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (auto parsed = parseFloatText(*text)) return *parsed;
    // Names the column and the text at fault, as in: net_profit: "abc" is not a number.
    return Error{std::string(column) + ": \"" + *text + "\" is not a number"};
  }
  return Error{std::string(column) + " is NULL"};
}

// Reads through the approval's transaction when there is one.
class Reader {
 public:
  // Borrows both: the database and the transaction must outlive the Reader. A null tx is a normal
  // case and sends the reads to the database.
  Reader(db::Database& database, db::Transaction* tx) : database_(database), tx_(tx) {}
  Result<std::optional<db::Row>> queryRow(std::string_view sql, const db::Params& params) {
    return tx_ ? tx_->queryRow(sql, params) : database_.queryRow(sql, params);
  }
  Result<db::Rows> query(std::string_view sql, const db::Params& params) {
    return tx_ ? tx_->query(sql, params) : database_.query(sql, params);
  }

 private:
  db::Database& database_;
  db::Transaction* tx_;
};

// queryRow reports an empty result as a success without a row, so a missing row has to be turned
// into an error by the caller.
Error noRow() { return Error{"no rows in result set"}; }

std::string amountsText(const char* format, double total, double netProfit) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, total, netProfit);
  return buffer;
}

}  // namespace

// Reads the inputs one after another and stops at the first that is missing or unreadable, with an
// error that says which. distributeSurplus is reached only with a full set. Nothing is written
// here, so calling it again is harmless. Without a tx it reads outside any transaction, as the
// preview does.
Result<distributionCalcResult> Handler::calculateDistribution(const std::string& distributionId,
                                                              db::Transaction* tx) {
  Reader reader(DB, tx);
  DistributionInputs in;

  auto distribution = reader.queryRow(
      "SELECT net_profit, fiscal_year_id, share_interest_percent, social_fund_percent, "
      "board_bonus_percent, dividend_pool_percent FROM distributions "
      "WHERE id = ? AND supermarket_id = ?",
      {distributionId, config.SupermarketID});
  if (!distribution) return Error{"distribution not found: " + distribution.error().message};
  if (!*distribution) return Error{"distribution not found: " + noRow().message};
  const db::Row& row = **distribution;
  // Runs parallel to the SELECT list: targets[i] receives column i. The null slot is
  // fiscal_year_id, which is read as text below. The loop goes by the columns of the row, so a
  // column added to the query needs an entry here at the same position.
  double* const targets[] = {&in.netProfit, nullptr, &in.shareInterestPercent,
                             &in.socialFundPercent, &in.boardBonusPercent,
                             &in.dividendPoolPercent};
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (targets[i] == nullptr) continue;
    // A NULL percentage ends the calculation here, with a message such as: distribution not found:
    // social_fund_percent is NULL.
    auto value = floatOf(row[i], row.columns().names[i]);
    if (!value) return Error{"distribution not found: " + value.error().message};
    *targets[i] = *value;
  }
  const std::string fiscalYearId = row.text(1);

  auto fiscalYear =
      reader.queryRow("SELECT start_date, end_date FROM fiscal_years WHERE id = ?", {fiscalYearId});
  if (!fiscalYear) return Error{"fiscal year not found: " + fiscalYear.error().message};
  if (!*fiscalYear) return Error{"fiscal year not found: " + noRow().message};
  // The dates stay text, because the member query compares them with transaction_date as they are.
  const std::string startDate = (*fiscalYear)->text(0);
  const std::string endDate = (*fiscalYear)->text(1);

  auto settings = reader.queryRow(
      "SELECT statutory_reserve_ceiling_kwd, statutory_reserve_balance_kwd "
      "FROM supermarket_settings WHERE supermarket_id = ?",
      {config.SupermarketID});
  if (!settings) return Error{"supermarket settings not found: " + settings.error().message};
  if (!*settings) return Error{"supermarket settings not found: " + noRow().message};
  {
    // Both figures must be numbers; a NULL in either stops the calculation instead of passing as
    // 0.
    auto ceiling = floatOf((**settings)[0], "statutory_reserve_ceiling_kwd");
    auto balance = floatOf((**settings)[1], "statutory_reserve_balance_kwd");
    if (!ceiling) return Error{"supermarket settings not found: " + ceiling.error().message};
    if (!balance) return Error{"supermarket settings not found: " + balance.error().message};
    in.reserveCeiling = *ceiling;
    in.reserveBalance = *balance;
  }

  // Sums over active members only, the same set the member query below returns, so the total
  // capital and the member lines cover the same people.
  auto capital = reader.queryRow(
      "SELECT COALESCE(SUM(initial_contribution), 0) FROM box_numbers "
      "WHERE supermarket_id = ? AND is_active = 1",
      {config.SupermarketID});
  if (!capital) return Error{"failed to get total capital: " + capital.error().message};
  // With no members COALESCE gives the integer 0, which real() reads as well as a REAL sum.
  in.totalCapital = *capital && !(*capital)->null(0) ? (*capital)->real(0) : 0;

  // A year's end date is a plain day: the year takes in all of it, its sales at any hour.
  const bool wholeLastDay = isDayText(endDate);
  // An end date of 2024-12-31 becomes an upper bound of 2025-01-01, compared with <, so a sale at
  // 2024-12-31 18:30:00 is counted. Compared as text with <= against the plain day it would be
  // missed, since the longer text sorts after the shorter. An end date that is not a plain day is
  // kept and compared with <=.
  const std::string upper = wholeLastDay ? nextDayText(endDate) : endDate;
  // The two texts differ only in the last date comparison and take the same four parameters, so a
  // change to one belongs in the other. The conditions on sales stand in the ON clause, not in
  // WHERE, so that an active member with no sales in the year still gets a row, with purchases of
  // 0.
  auto memberRows = reader.query(
      wholeLastDay
          ? "SELECT bn.id, bn.box_number, bn.first_name_ar, bn.last_name_ar, "
            "bn.initial_contribution, COALESCE(SUM(st.total_amount), 0) AS annual_purchases "
            "FROM box_numbers bn LEFT JOIN sales_transactions st ON st.box_number_id = bn.id "
            "AND st.supermarket_id = ? AND st.status = 'completed' "
            "AND st.transaction_date >= ? AND st.transaction_date < ? "
            "WHERE bn.supermarket_id = ? AND bn.is_active = 1 GROUP BY bn.id"
          : "SELECT bn.id, bn.box_number, bn.first_name_ar, bn.last_name_ar, "
            "bn.initial_contribution, COALESCE(SUM(st.total_amount), 0) AS annual_purchases "
            "FROM box_numbers bn LEFT JOIN sales_transactions st ON st.box_number_id = bn.id "
            "AND st.supermarket_id = ? AND st.status = 'completed' "
            "AND st.transaction_date >= ? AND st.transaction_date <= ? "
            "WHERE bn.supermarket_id = ? AND bn.is_active = 1 GROUP BY bn.id",
      {config.SupermarketID, startDate, upper, config.SupermarketID});
  if (!memberRows) return Error{"failed to query members: " + memberRows.error().message};

  std::vector<memberLine> members;
  members.reserve(memberRows->size());
  for (const db::Row& member : *memberRows) {
    memberLine line;
    line.BoxNumberID = member.text(0);
    line.BoxNumber = member.integer(1);
    line.FirstNameAr = member.text(2);
    line.LastNameAr = member.text(3);
    // A NULL contribution leaves the field as memberLine sets it up. Text that is not a number
    // stops the whole calculation rather than dropping one member unnoticed.
    if (!member.null(4)) {
      auto contribution = floatOf(member[4], "initial_contribution");
      if (!contribution) return Error{"failed to scan member row: " + contribution.error().message};
      line.InitialContribution = *contribution;
    }
    // Cannot be NULL, since the query wraps the sum in COALESCE, so the lenient read is enough
    // here.
    line.AnnualPurchases = member.real(5);
    members.push_back(std::move(line));
  }
  return distributeSurplus(in, std::move(members));
}

http::Reply Handler::ListDistributions(http::Context& c) {
  http::Page page = http::paginationParams(c);
  const std::string status = c.query("status");
  // The status is bound twice, once for each side of the OR, so one fixed SQL text serves both the
  // filtered and the unfiltered list. The count below uses the same condition, so its total fits
  // the pages.
  auto rows = DB.query(
      "SELECT * FROM distributions WHERE supermarket_id = ? AND (? = '' OR status = ?) "
      "ORDER BY year DESC LIMIT ? OFFSET ?",
      {config.SupermarketID, status, status, page.limit, page.offset});
  if (!rows) return http::dbError("Failed to fetch distributions");
  return pageReply(*rows, DB.queryRow("SELECT COUNT(*) FROM distributions WHERE supermarket_id = ? "
                                      "AND (? = '' OR status = ?)",
                                      {config.SupermarketID, status, status}));
}

// Amounts come in as decimal text and are bound as that text, so they are not rounded through a
// double before the insert. Doubles serve only for the range checks. All checks are done before a
// transaction is opened.
http::Reply Handler::CreateDistribution(http::Context& c) {
  http::Body body(c.body());
  std::string fiscalYearId = body.text("fiscal_year_id", {.required = true});
  std::int64_t year = body.integer("year", {.required = true});
  std::string netProfit = body.text("net_profit", {.required = true});
  std::string percents[std::size(kPercentKeys)];
  for (std::size_t i = 0; i < std::size(kPercentKeys); ++i) {
    percents[i] = body.text(kPercentKeys[i]);
  }
  if (!body.ok()) return http::invalidRequest();
  if (!isDecimalText(netProfit)) return http::invalidRequest("net_profit must be a number");
  double percentTotal = 0;
  for (const std::string& percent : percents) {
    if (percent.empty()) continue;  // left for later; such a draft cannot be calculated
    if (!isDecimalText(percent)) return http::invalidRequest("Percentages must be numbers");
    const double value = parseFloatText(percent).value_or(0);
    // Both ends are allowed: 0 and 100 pass.
    if (value < 0 || value > 100) {
      return http::invalidRequest("Percentages must be between 0 and 100");
    }
    percentTotal += value;
  }
  // Tested as well as each value alone: 60, 30 and 20 pass one by one but add up to 110 and are
  // refused. A percentage that was left out adds nothing.
  if (percentTotal > 100) return http::invalidRequest("Percentages must not add up to more than 100");

  const std::string id = NewUUID();
  auto tx = DB.begin();
  if (!tx) return http::txBeginError();
  // A new distribution starts as a draft, the one status that ApproveDistribution accepts.
  auto inserted = tx->exec(
      "INSERT INTO distributions (id, supermarket_id, fiscal_year_id, year, net_profit, "
      "statutory_reserve_percent, share_interest_percent, social_fund_percent, "
      "board_bonus_percent, dividend_pool_percent, status, created_by) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'draft', ?)",
      {id, config.SupermarketID, fiscalYearId, year, netProfit, percents[0], percents[1],
       percents[2], percents[3], percents[4], c.userId.value_or("")});
  if (!inserted) {
    logger.error("create distribution failed", {{"error", inserted.error().message}});
    return http::dbError("Failed to create distribution");
  }
  addToSyncQueue(*tx, "distributions", id, "INSERT", json{{"id", id}, {"year", year}});
  if (!tx->commit()) return http::txCommitError();
  return http::jsonReply(201, json{{"id", id}, {"status", "draft"}, {"year", year}});
}

// Calculates as approval does, but outside a transaction and whatever the status. The first query
// only finds out whether the id exists in this store, so that an unknown id is answered as not
// found and not as a failed calculation.
http::Reply Handler::PreviewDistribution(http::Context& c) {
  const std::string id = c.param("id");
  auto found = DB.queryRow("SELECT status FROM distributions WHERE id = ? AND supermarket_id = ?",
                           {id, config.SupermarketID});
  if (!found || !*found) return http::notFound("Distribution not found");

  auto calculated = calculateDistribution(id);
  if (!calculated) {
    logger.error("preview calculation failed", {{"error", calculated.error().message}});
    return http::errorReply(500, "Calculation failed: " + calculated.error().message,
                            "CALC_ERROR");
  }
  const distributionCalcResult& result = *calculated;
  auto netProfitRow = DB.queryRow("SELECT net_profit FROM distributions WHERE id = ?", {id});
  const double netProfit = netProfitRow && *netProfitRow ? (*netProfitRow)->real(0) : 0;

  json members = json::array();
  for (const memberLine& line : result.Members) {
    members.push_back(json{{"box_number_id", line.BoxNumberID},
                           {"box_number", line.BoxNumber},
                           {"name", line.FirstNameAr + " " + line.LastNameAr},
                           {"initial_contribution", line.InitialContribution},
                           {"annual_purchases", line.AnnualPurchases},
                           {"purchase_dividend", line.PurchaseDividend},
                           {"share_interest", line.ShareInterest},
                           {"total", line.TotalAmount}});
  }
  // The solvent flag uses the same limit as approval: distributing exactly the net profit still
  // counts as solvent.
  json summary = {{"net_profit", netProfit},
                  {"reserve_deduction", result.ReserveDeduction},
                  {"reserve_ceiling_met", result.ReserveCeilingMet},
                  {"total_capital", result.TotalCapital},
                  {"total_share_interest", result.TotalShareInterest},
                  {"social_fund_deduction", result.SocialFundDeduction},
                  {"board_remuneration", result.BoardRemuneration},
                  {"total_purchase_dividends", result.TotalPurchaseDividends},
                  {"available_surplus", result.AvailableSurplus},
                  {"total_to_distribute", result.TotalToDistribute},
                  {"solvent", result.TotalToDistribute <= netProfit}};
  // The count is taken from the calculation result, so it does not depend on the members array
  // that is moved in the same expression.
  return http::jsonReply(200, json{{"member_count", result.Members.size()},
                                   {"members", std::move(members)},
                                   {"summary", std::move(summary)}});
}

// Goes through the status test, the calculation, the solvency test, the distribution row, the
// member lines, the reserve balance and the sync entries, in that order. The tests come before the
// first write, and other connections see none of the writes until the commit at the end.
http::Reply Handler::ApproveDistribution(http::Context& c) {
  const std::string id = c.param("id");
  const std::string userId = c.userId.value_or("");

  // The status test, the calculation and every write share one transaction: two approvals
  // arriving together write one set of lines, and the reserve balance read is the one added to.
  auto tx = DB.begin();
  if (!tx) {
    logger.error("begin tx failed", {{"error", tx.error().message}});
    return http::dbError("Database error");
  }
  auto found = tx->queryRow("SELECT status FROM distributions WHERE id = ? AND supermarket_id = ?",
                            {id, config.SupermarketID});
  if (!found || !*found) return http::notFound("Distribution not found");
  // Refuses early, before the calculation is run. The UPDATE below repeats the condition at the
  // moment of writing.
  if ((*found)->text(0) != "draft") {
    return http::errorReply(400, "Only draft distributions can be approved", "INVALID_STATUS");
  }

  // The open transaction is handed down, so the calculation reads the same state that the writes
  // below change.
  auto calculated = calculateDistribution(id, &*tx);
  if (!calculated) {
    logger.error("distribution calculation failed", {{"error", calculated.error().message}});
    return http::errorReply(500, "Calculation failed: " + calculated.error().message,
                            "CALC_ERROR");
  }
  const distributionCalcResult& result = *calculated;
  auto netProfitRow = tx->queryRow("SELECT net_profit FROM distributions WHERE id = ?", {id});
  const double netProfit = netProfitRow && *netProfitRow ? (*netProfitRow)->real(0) : 0;

  if (result.TotalToDistribute > netProfit) {
    // The failed check is recorded outside this transaction, since a note written through it would
    // be lost in the rollback. Ending it first also frees the write lock, as SQLite admits one
    // writer at a time. The status stays draft, so approval can be tried again.
    tx->rollback();
    (void)DB.exec(
        "UPDATE distributions SET solvency_check_passed = 0, solvency_check_notes = ? WHERE id = ?",
        {amountsText("Insolvent: distributions (%.3f) exceed net profit (%.3f)",
                     result.TotalToDistribute, netProfit),
         id});
    return http::errorReply(400,
                            amountsText("Insolvent: distributions (%.3f KWD) exceed net profit "
                                        "(%.3f KWD)",
                                        result.TotalToDistribute, netProfit),
                            "INSOLVENT");
  }

  // The condition on the status makes the step from draft to approved happen at most once, and the
  // number of changed rows tells whether it did.
  auto approved = tx->exec(
      "UPDATE distributions SET statutory_reserve_amount = ?, reserve_ceiling_met = ?, "
      "share_interest_amount = ?, social_fund_amount = ?, board_bonus_amount = ?, "
      "dividend_pool_amount = ?, available_surplus = ?, total_capital = ?, total_purchases = ?, "
      "solvency_check_passed = 1, solvency_check_notes = 'All checks passed', "
      "status = 'approved', approved_by = ?, approved_at = datetime('now'), "
      "updated_at = datetime('now') WHERE id = ? AND status = 'draft'",
      {result.ReserveDeduction, result.ReserveCeilingMet, result.TotalShareInterest,
       result.SocialFundDeduction, result.BoardRemuneration, result.TotalPurchaseDividends,
       result.AvailableSurplus, result.TotalCapital, result.TotalPurchaseDividends, userId, id});
  if (!approved) {
    logger.error("update distribution failed", {{"error", approved.error().message}});
    return http::dbError("Failed to update distribution");
  }
  // No row changed, so the distribution was not a draft when the update ran. No line has been
  // inserted yet and the reserve is untouched, so the handler can simply return.
  if (approved->changes == 0) {
    return http::errorReply(400, "Only draft distributions can be approved", "INVALID_STATUS");
  }

  // lineIds[i] belongs to result.Members[i]. The sync loop further down relies on this pairing, so
  // the insert loop must keep the order and skip no member.
  std::vector<std::string> lineIds;
  lineIds.reserve(result.Members.size());
  for (const memberLine& line : result.Members) {
    lineIds.push_back(NewUUID());
    auto inserted = tx->exec(
        "INSERT INTO distribution_lines (id, distribution_id, box_number_id, annual_purchases, "
        "purchase_dividend, share_interest, total_amount, payment_status) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 'pending')",
        {lineIds.back(), id, line.BoxNumberID, line.AnnualPurchases, line.PurchaseDividend,
         line.ShareInterest, line.TotalAmount});
    // One failed line ends the approval before the commit, so a distribution is not approved with
    // only part of its lines. The box number id in the log tells which member it was.
    if (!inserted) {
      logger.error("insert distribution line failed",
                   {{"error", inserted.error().message}, {"box_number_id", line.BoxNumberID}});
      return http::dbError("Failed to create distribution lines");
    }
  }

  // Adds to the stored balance in SQL instead of writing back a computed total: a balance of 5000
  // and a deduction of 100 give 5100. Running it twice would count the deduction twice, which the
  // draft condition above prevents.
  auto reserve = tx->exec(
      "UPDATE supermarket_settings SET statutory_reserve_balance_kwd = "
      "statutory_reserve_balance_kwd + ?, updated_at = datetime('now') WHERE supermarket_id = ?",
      {result.ReserveDeduction, config.SupermarketID});
  if (!reserve) {
    logger.error("update reserve balance failed", {{"error", reserve.error().message}});
    return http::dbError("Failed to update reserve balance");
  }

  // Queued once all the writes have succeeded and on the same transaction. The entries carry ids
  // and no amounts.
  for (std::size_t i = 0; i < lineIds.size(); ++i) {
    addToSyncQueue(*tx, "distribution_lines", lineIds[i], "INSERT",
                   json{{"box_number_id", result.Members[i].BoxNumberID},
                        {"distribution_id", id},
                        {"id", lineIds[i]}});
  }
  addToSyncQueue(*tx, "distributions", id, "UPDATE", json{{"id", id}, {"status", "approved"}});
  // The approval takes effect only here, so the success reply must stay behind this test.
  if (auto committed = tx->commit(); !committed) {
    logger.error("commit tx failed", {{"error", committed.error().message}});
    return http::dbError("Failed to commit");
  }

  // The figures come from the calculation that was just stored, so the reply needs no further
  // read. lines_generated is the number of lines inserted, one for each member in the result.
  return http::jsonReply(
      200, json{{"id", id},
                {"status", "approved"},
                {"lines_generated", lineIds.size()},
                {"reserve_deduction", result.ReserveDeduction},
                {"reserve_ceiling_met", result.ReserveCeilingMet},
                {"total_share_interest", result.TotalShareInterest},
                {"social_fund_deduction", result.SocialFundDeduction},
                {"board_remuneration", result.BoardRemuneration},
                {"total_purchase_dividends", result.TotalPurchaseDividends},
                {"available_surplus", result.AvailableSurplus},
                {"total_to_distribute", result.TotalToDistribute},
                {"message", "Distribution approved — Law 24/1979 calculation complete"}});
}

}  // namespace store
