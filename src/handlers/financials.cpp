/*
 * Builds the income statement, cash flow statement and balance sheet by summing the stored records
 * anew on each request; nothing is written. The first two turn the request into a Period and pass
 * it to periodSum with a pair of queries, one for each kind of upper bound. The balance sheet has
 * no period: it joins a fiscal year's opening balances with totals taken over all dates through
 * storeSum. SQLite does the adding and the sums travel as text from the query to the JSON reply.
 */
#include <map>

#include "core/decimal_text.h"
#include "core/formats.h"
#include "handlers/handler.h"

namespace store {
namespace {

// A statement's period. The lower bound is inclusive. An upper bound that is a plain day
// (YYYY-MM-DD) takes in that whole day, the sales of its last hours included; an upper bound
// with a time is inclusive as written.
struct Period {
  // Both bounds are kept as given, since the replies echo them; only upperBound shifts the end.
  std::string from;
  std::string to;
  bool wholeLastDay() const { return isDayText(to); }
  // For "2024-03-31" this gives "2024-04-01", to be compared with <, so a sale at 23:50 on the
  // 31st counts. For "2024-03-31 12:00" it returns the text unchanged, to be compared with <=.
  std::string upperBound() const { return wholeLastDay() ? nextDayText(to) : to; }
};

// A date sent by the client: empty, or a date with or without a time.
bool isDateOrEmpty(const std::string& text) { return text.empty() || parseDateTime(text); }

// SQLite's text of a sum over the period; empty text when the query fails.
std::string periodSum(db::Database& database, const Period& period, std::string_view dayForm,
                      std::string_view timeForm, const std::string& supermarketId) {
  // The query form and the bound depend on the same wholeLastDay test and must stay paired: <=
  // with the shifted day would let in a record dated the next day, and < with an unshifted time
  // would drop one at that exact moment. The parameters are positional, so a query needs the
  // supermarket id first and then the two dates.
  auto row = database.queryRow(period.wholeLastDay() ? dayForm : timeForm,
                               {supermarketId, period.from, period.upperBound()});
  // The queries turn a sum over no rows into 0 with COALESCE, so "0" means there was nothing to
  // add, while empty text means there is no figure.
  if (!row || !*row) return "";
  return (*row)->text(0);
}

// The counterpart of periodSum for totals without a period: the caller supplies the full query and
// its parameters, and empty text again stands for a failed query.
std::string storeSum(db::Database& database, std::string_view sql, const db::Params& params) {
  auto row = database.queryRow(sql, params);
  if (!row || !*row) return "";
  return (*row)->text(0);
}

// Each figure's query in its two forms: up to the day after a plain last day (exclusive), or
// up to a date-time bound (inclusive).
#define PERIOD_SUM(select, dateColumn)                                                      \
  select " AND " dateColumn " >= ? AND " dateColumn " < ?",                                 \
      select " AND " dateColumn " >= ? AND " dateColumn " <= ?"

}  // namespace

// The period comes from date_from and date_to or from a fiscal year. Sent dates win: when
// date_from is given, the year is not looked up.
http::Reply Handler::IncomeStatement(http::Context& c) {
  const std::string fiscalYearId = c.query("fiscal_year_id");
  Period period{c.query("date_from"), c.query("date_to")};
  if (fiscalYearId.empty() && (period.from.empty() || period.to.empty())) {
    return http::invalidRequest("fiscal_year_id or date_from/date_to required");
  }
  // Checked before the year is read, so this covers the client's dates and not those stored with
  // the year.
  if (!isDateOrEmpty(period.from) || !isDateOrEmpty(period.to)) {
    return http::invalidRequest("date_from and date_to must be dates");
  }
  // The year replaces the whole period, so a date_to sent without date_from gives way to the
  // year's end date as well.
  if (!fiscalYearId.empty() && period.from.empty()) {
    auto year = DB.queryRow(
        "SELECT start_date, end_date FROM fiscal_years WHERE id = ? AND supermarket_id = ?",
        {fiscalYearId, config.SupermarketID});
    if (!year || !*year) return http::notFound("Fiscal year not found");
    period = Period{(*year)->text(0), (*year)->text(1)};
  }

  const std::string& store = config.SupermarketID;
  // PERIOD_SUM expands to two arguments, the day form and the time form, by joining string
  // literals. Its select must therefore be a literal that already has a WHERE clause, because the
  // date conditions are appended with AND, and the supermarket id must be its one placeholder.
  std::string grossSales = periodSum(
      DB, period,
      PERIOD_SUM("SELECT CAST(COALESCE(SUM(total_amount), 0) AS TEXT) FROM sales_transactions "
                 "WHERE supermarket_id = ? AND status = 'completed'",
                 "transaction_date"),
      store);
  // Returns are counted by their own date, not that of the sale, and whatever their resolution.
  std::string salesReturns = periodSum(
      DB, period,
      PERIOD_SUM("SELECT CAST(COALESCE(SUM(refund_amount), 0) AS TEXT) FROM returns "
                 "WHERE supermarket_id = ?",
                 "return_date"),
      store);
  // Orders count by the time they were received and at their full total.
  std::string costOfGoods = periodSum(
      DB, period,
      PERIOD_SUM("SELECT CAST(COALESCE(SUM(total_amount), 0) AS TEXT) FROM purchase_orders "
                 "WHERE supermarket_id = ? AND status = 'received'",
                 "received_at"),
      store);
  // Pending and rejected expenses stay out; an expense enters this sum once ApproveExpense has set
  // it to approved.
  std::string totalExpenses = periodSum(
      DB, period,
      PERIOD_SUM("SELECT CAST(COALESCE(SUM(amount), 0) AS TEXT) FROM expenses "
                 "WHERE supermarket_id = ? AND status = 'approved'",
                 "expense_date"),
      store);

  // Starts as an array so that a period without expenses is sent as [] and not as null.
  json breakdown = json::array();
  // The conditions repeat those of total_expenses in both bound forms, so a change to one belongs
  // in the other. Grouping by id keeps two categories with the same name apart. The order uses the
  // numeric sum, not its text, in which "90" would come before "100" when descending.
  auto categories = DB.query(
      period.wholeLastDay()
          ? "SELECT ec.name_en, CAST(SUM(e.amount) AS TEXT) FROM expenses e "
            "JOIN expense_categories ec ON ec.id = e.category_id "
            "WHERE e.supermarket_id = ? AND e.status = 'approved' "
            "AND e.expense_date >= ? AND e.expense_date < ? "
            "GROUP BY ec.id, ec.name_en ORDER BY SUM(e.amount) DESC"
          : "SELECT ec.name_en, CAST(SUM(e.amount) AS TEXT) FROM expenses e "
            "JOIN expense_categories ec ON ec.id = e.category_id "
            "WHERE e.supermarket_id = ? AND e.status = 'approved' "
            "AND e.expense_date >= ? AND e.expense_date <= ? "
            "GROUP BY ec.id, ec.name_en ORDER BY SUM(e.amount) DESC",
      {store, period.from, period.upperBound()});
  if (categories) {
    for (const db::Row& row : *categories) {
      breakdown.push_back(json{{"amount", row.text(1)}, {"category", row.text(0)}});
    }
  }

  // The figures are reported side by side with no net result: the returns are not taken off
  // gross_sales.
  return http::jsonReply(200, json{{"date_from", period.from},
                                   {"date_to", period.to},
                                   {"gross_sales", grossSales},
                                   {"sales_returns", salesReturns},
                                   {"cost_of_goods_sold", costOfGoods},
                                   {"total_expenses", totalExpenses},
                                   {"expense_breakdown", std::move(breakdown)}});
}

// Splits completed sales into cash and other inflows and sets them beside three outflows. Unlike
// the income statement it takes no fiscal year, so both dates are required.
http::Reply Handler::CashFlowStatement(http::Context& c) {
  Period period{c.query("date_from"), c.query("date_to")};
  if (period.from.empty() || period.to.empty()) {
    return http::invalidRequest("date_from and date_to required");
  }
  // Empty dates were turned away above, so here the check amounts to a plain date test.
  if (!isDateOrEmpty(period.from) || !isDateOrEmpty(period.to)) {
    return http::invalidRequest("date_from and date_to must be dates");
  }

  const std::string& store = config.SupermarketID;
  std::string cashSales = periodSum(
      DB, period,
      PERIOD_SUM("SELECT CAST(COALESCE(SUM(total_amount), 0) AS TEXT) FROM sales_transactions "
                 "WHERE supermarket_id = ? AND status = 'completed' AND payment_method = 'cash'",
                 "transaction_date"),
      store);
  // Takes in every payment method recorded as something other than 'cash', so a newly added method
  // lands in this figure without a change here.
  std::string cardSales = periodSum(
      DB, period,
      PERIOD_SUM("SELECT CAST(COALESCE(SUM(total_amount), 0) AS TEXT) FROM sales_transactions "
                 "WHERE supermarket_id = ? AND status = 'completed' AND payment_method != 'cash'",
                 "transaction_date"),
      store);
  // Returns settled in another way than a cash refund are left out.
  std::string cashRefunds = periodSum(
      DB, period,
      PERIOD_SUM("SELECT CAST(COALESCE(SUM(refund_amount), 0) AS TEXT) FROM returns "
                 "WHERE supermarket_id = ? AND resolution = 'cash_refund'",
                 "return_date"),
      store);
  // Approved expenses paid by other methods are part of the income statement's total but not of
  // this one.
  std::string cashExpenses = periodSum(
      DB, period,
      PERIOD_SUM("SELECT CAST(COALESCE(SUM(amount), 0) AS TEXT) FROM expenses "
                 "WHERE supermarket_id = ? AND status = 'approved' AND payment_method = 'cash'",
                 "expense_date"),
      store);
  // No method or status is tested, so all vendor payments dated in the period count.
  std::string vendorPayments = periodSum(
      DB, period,
      PERIOD_SUM("SELECT CAST(COALESCE(SUM(amount), 0) AS TEXT) FROM vendor_payments "
                 "WHERE supermarket_id = ?",
                 "payment_date"),
      store);

  return http::jsonReply(
      200, json{{"date_from", period.from},
                {"date_to", period.to},
                {"inflows", {{"cash_sales", cashSales}, {"card_sales", cardSales}}},
                {"outflows",
                 {{"cash_refunds", cashRefunds},
                  {"cash_expenses", cashExpenses},
                  {"vendor_payments", vendorPayments}}}});
}

// Only the cash and bank balances depend on the fiscal year; stock, payables and capital are
// totals over the whole store at the time of the request.
http::Reply Handler::BalanceSheet(http::Context& c) {
  std::string fiscalYearId = c.query("fiscal_year_id");
  const std::string& store = config.SupermarketID;
  if (fiscalYearId.empty()) {
    // Without an id the year marked current is used. An id that was sent is taken as it is, and a
    // year with no balance rows leaves cash and bank empty.
    auto current = DB.queryRow(
        "SELECT id FROM fiscal_years WHERE supermarket_id = ? AND is_current = 1", {store});
    if (!current || !*current) {
      return http::errorReply(400, "No current fiscal year found. Provide fiscal_year_id.",
                              "NO_FISCAL_YEAR");
    }
    fiscalYearId = (*current)->text(0);
  }

  auto balances = DB.query(
      "SELECT balance_type, CAST(opening_balance AS TEXT) FROM financial_balances "
      "WHERE supermarket_id = ? AND fiscal_year_id = ?",
      {store, fiscalYearId});
  if (!balances) return http::dbError("Failed to fetch balances");
  std::map<std::string, std::string> openingBalances;
  for (const db::Row& row : *balances) {
    // A row without a type or an amount is skipped, so its balance is reported as missing and not
    // under a made-up value.
    if (row.null(0) || row.null(1)) continue;
    openingBalances[row.text(0)] = row.text(1);
  }
  // Looks up with find because operator[] would add an entry for a missing type. Empty text sets a
  // balance that was not recorded apart from one recorded as 0.
  auto opening = [&](const std::string& type) {
    auto it = openingBalances.find(type);
    return it == openingBalances.end() ? std::string() : it->second;
  };

  // Stock is valued at its selling price, and an item with no price adds nothing: 10 pieces at
  // 2.50 and 4 without a price come to 25. The join matches on supermarket as well as item, so
  // another store's price is not used.
  std::string inventoryValue = storeSum(
      DB,
      "SELECT CAST(COALESCE(SUM(inv.quantity_on_hand * COALESCE(si.selling_price, 0)), 0) AS TEXT) "
      "FROM inventory inv LEFT JOIN supermarket_items si "
      "ON si.item_id = inv.item_id AND si.supermarket_id = inv.supermarket_id "
      "WHERE inv.supermarket_id = ?",
      {store});
  // Covers received orders of any date, so what is still due from earlier years is included.
  std::string accountsPayable =
      storeSum(DB,
               "SELECT CAST(COALESCE(SUM(balance_due), 0) AS TEXT) FROM purchase_orders "
               "WHERE supermarket_id = ? AND status = 'received'",
               {store});
  std::string totalCapital =
      storeSum(DB,
               "SELECT CAST(COALESCE(SUM(amount), 0) AS TEXT) FROM capital_contributions "
               "WHERE supermarket_id = ?",
               {store});

  return http::jsonReply(
      200, json{{"fiscal_year_id", fiscalYearId},
                {"assets",
                 {{"cash_balance", opening("cash")},
                  {"bank_balance", opening("bank")},
                  {"inventory_value", inventoryValue}}},
                {"liabilities", {{"accounts_payable", accountsPayable}}},
                {"equity", {{"total_capital", totalCapital}}}});
}

}  // namespace store
