/*
 * Checks the income statement, cash flow and balance sheet against one shared set of figures.
 * fillTheYear writes sales, returns, orders and payments straight to the tables, but sends
 * expenses through the API so that they are really approved. Many of its rows exist to be left
 * out, and their large amounts make a wrong inclusion easy to see. The tests then read the
 * statements with the manager token and compare the amounts as text.
 */
#include <gtest/gtest.h>

#include "handlers/finance_fixture.h"

namespace store::testing {
namespace {

class FinancialsTest : public FinanceTest {
 protected:
  std::string year = yearId(2025);

  // Takes the query without its question mark, and marks the test failed on any status but 200.
  json income(const std::string& query) {
    Response got = server.get("/api/v1/financials/income?" + query, manager);
    EXPECT_EQ(got.status, 200) << query << ": " << got.body;
    return got.body_json();
  }

  void insertReturn(const std::string& resolution, const std::string& amount,
                    const std::string& date) {
    exec("INSERT INTO returns (id, supermarket_id, item_id, quantity, resolution, refund_amount, "
         "return_date) VALUES (?, 'sm-test', 'item', 1, ?, ?, ?)",
         {NewUUID(), resolution, amount, date});
  }
  void insertOrder(const std::string& status, double total, double balanceDue,
                   std::optional<std::string> receivedAt) {
    // The order date is the same for all orders, so differences in the statements come from the
    // status and received_at. The second new id serves as a distinct order number.
    exec("INSERT INTO purchase_orders (id, supermarket_id, location_id, vendor_id, po_number, "
         "order_date, status, total_amount, balance_due, received_at) "
         "VALUES (?, 'sm-test', 'loc-main', 'v1', ?, '2025-01-01', ?, ?, ?, ?)",
         {NewUUID(), NewUUID(), status, total, balanceDue, receivedAt});
  }
  void insertPayment(const std::string& amount, const std::string& date) {
    exec("INSERT INTO vendor_payments (id, supermarket_id, vendor_id, amount, payment_method, "
         "payment_date) VALUES (?, 'sm-test', 'v1', ?, 'bank', ?)",
         {NewUUID(), amount, date});
  }
  void approvedExpense(const std::string& category, const std::string& amount,
                       const std::string& date, const std::string& method = "cash") {
    // Creating leaves the expense pending, so a second request by the manager approves it. A
    // failing ASSERT here leaves this helper only; the calling test goes on.
    Response created = createExpense(
        category, year, {{"amount", amount}, {"expense_date", date}, {"payment_method", method}});
    ASSERT_EQ(created.status, 201) << created.body;
    ASSERT_EQ(decideExpense(created.body_json()["id"], {{"action", "approve"}}).status, 200);
  }

  // A year of figures, with rows just outside it on both sides.
  void fillTheYear() {
    // Counted sales are 10 + 5.5 + 4 = 19.5. The first is at the first second of the year and the
    // second is during its last day, which a range ending on a plain date must still include. The
    // voided sale and the two just outside the year must not count.
    insertSale("2025-01-01 00:00:00", "10", "cash");
    insertSale("2025-12-31 09:15:00", "5.5", "card");
    insertSale("2025-06-01 12:00:00", "4", "mixed");
    insertSale("2025-06-01 12:00:00", "100", "cash", "voided");
    insertSale("2026-01-01 00:00:00", "1000", "cash");
    insertSale("2024-12-31 23:59:59", "1000", "cash");
    // Returns in the year add up to 3.5, but just 2.5 of that was paid out in cash; the exchange
    // moves no money.
    insertReturn("cash_refund", "2.5", "2025-03-01 10:00:00");
    insertReturn("exchange", "1", "2025-12-31 23:00:00");
    insertReturn("cash_refund", "1000", "2026-01-01 00:00:00");
    // The received order of 400 is the year's cost of goods. The order received in 2026 falls
    // outside that cost, yet its 25 still counts as owed on the balance sheet.
    insertOrder("received", 400, 150, "2025-05-01 10:00:00");
    insertOrder("draft", 999, 999, std::nullopt);
    insertOrder("received", 50, 25, "2026-01-02 10:00:00");
    insertPayment("20", "2025-07-01");
    insertPayment("5", "2026-02-01");
    const std::string rent = insertCategory("Rent");
    const std::string water = insertCategory("Water");
    const std::string power = insertCategory("Power");
    // Approved expenses total 9.5 + 30 + 50 + 700 = 789.5. Without the 700 paid by bank, the cash
    // part is 89.5.
    approvedExpense(power, "9.5", "2025-02-01");
    approvedExpense(water, "30", "2025-03-01");
    approvedExpense(water, "50", "2025-12-31");
    approvedExpense(rent, "700", "2025-04-01", "bank");
    // Dated within the year by default, so its pending status is the one thing that keeps it out.
    ASSERT_EQ(createExpense(rent, year, {{"amount", "5000"}}).status, 201);  // pending
  }
};

TEST_F(FinancialsTest, AnEmptyStoreShowsZeros) {
  // Without rows the totals are the text 0, not null, and the breakdown is an empty array. The
  // dates come from the fiscal year.
  EXPECT_EQ(income("fiscal_year_id=" + year),
            (json{{"date_from", "2025-01-01"},
                  {"date_to", "2025-12-31"},
                  {"gross_sales", "0"},
                  {"sales_returns", "0"},
                  {"cost_of_goods_sold", "0"},
                  {"total_expenses", "0"},
                  {"expense_breakdown", json::array()}}));
  EXPECT_EQ(server.get("/api/v1/financials/cashflow?date_from=2025-01-01&date_to=2025-12-31",
                       manager)
                .body_json(),
            (json{{"date_from", "2025-01-01"},
                  {"date_to", "2025-12-31"},
                  {"inflows", {{"cash_sales", "0"}, {"card_sales", "0"}}},
                  {"outflows",
                   {{"cash_refunds", "0"}, {"cash_expenses", "0"}, {"vendor_payments", "0"}}}}));
}

TEST_F(FinancialsTest, IncomeStatementOverAYear) {
  fillTheYear();
  // The breakdown is sorted by amount, largest first, with one row per category: Water is 30 + 50.
  // Amounts are text, so 400.0 and 400 would not be equal.
  const json wholeYear = {{"date_from", "2025-01-01"},
                          {"date_to", "2025-12-31"},
                          {"gross_sales", "19.5"},
                          {"sales_returns", "3.5"},
                          {"cost_of_goods_sold", "400.0"},
                          {"total_expenses", "789.5"},
                          {"expense_breakdown",
                           {{{"category", "Rent"}, {"amount", "700"}},
                            {{"category", "Water"}, {"amount", "80"}},
                            {{"category", "Power"}, {"amount", "9.5"}}}}};
  EXPECT_EQ(income("fiscal_year_id=" + year), wholeYear);
  // The year's dates replace a sent date_to.
  EXPECT_EQ(income("fiscal_year_id=" + year + "&date_to=2025-06-30"), wholeYear);
  EXPECT_EQ(income("date_from=2025-01-01&date_to=2025-12-31"), wholeYear);

  // The encoded space gives date_to a time, and the reply repeats it as sent.
  json withTime = income("date_from=2025-01-01&date_to=2025-12-31%2023:59:59");
  EXPECT_EQ(withTime["gross_sales"], "19.5");
  EXPECT_EQ(withTime["date_to"], "2025-12-31 23:59:59");
  // Ending at 09:00 drops the 5.5 sale of 09:15, leaving 14, and the exchange of 23:00, leaving
  // 2.5.
  json morning = income("date_from=2025-01-01&date_to=2025-12-31%2009:00:00");
  EXPECT_EQ(morning["gross_sales"], "14");
  EXPECT_EQ(morning["sales_returns"], "2.5");
  // A bound with a time is compared as written: the date-only expense of that day is in.
  EXPECT_EQ(morning["total_expenses"], "789.5");

  // A sent date_from keeps the year's own dates from being used, so the range has no end date and
  // the totals are zero although the year is filled.
  EXPECT_EQ(income("fiscal_year_id=" + year + "&date_from=2025-03-01"),
            (json{{"date_from", "2025-03-01"},
                  {"date_to", ""},
                  {"gross_sales", "0"},
                  {"sales_returns", "0"},
                  {"cost_of_goods_sold", "0"},
                  {"total_expenses", "0"},
                  {"expense_breakdown", json::array()}}));
}

TEST_F(FinancialsTest, StatementsRefuseWhatTheyCannotUse) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // Half a range counts as missing, while a full range with an unusable date gets a different
  // message; month 13 is such a date. The balance sheet case relies on the fixture's year existing
  // without having been set as current.
  const std::vector<Case> cases = {
      {"/income", 400,
       R"({"error":"fiscal_year_id or date_from/date_to required","code":"INVALID_REQUEST"})"},
      {"/income?date_from=2025-01-01", 400,
       R"({"error":"fiscal_year_id or date_from/date_to required","code":"INVALID_REQUEST"})"},
      {"/income?fiscal_year_id=nope", 404,
       R"({"error":"Fiscal year not found","code":"NOT_FOUND"})"},
      {"/income?date_from=first&date_to=2025-12-31", 400,
       R"({"error":"date_from and date_to must be dates","code":"INVALID_REQUEST"})"},
      {"/cashflow?date_from=2025-01-01", 400,
       R"({"error":"date_from and date_to required","code":"INVALID_REQUEST"})"},
      {"/cashflow?date_from=2025-01-01&date_to=2025-13-01", 400,
       R"({"error":"date_from and date_to must be dates","code":"INVALID_REQUEST"})"},
      {"/balance-sheet", 400,
       R"({"error":"No current fiscal year found. Provide fiscal_year_id.","code":"NO_FISCAL_YEAR"})"},
  };
  for (const Case& c : cases) {
    Response got = server.get("/api/v1/financials" + c.path, manager);
    EXPECT_EQ(got.status, c.status) << c.path;
    EXPECT_EQ(got.body, c.body) << c.path;
  }
  // The query is valid, so the 403 comes from the role alone.
  EXPECT_EQ(server.get("/api/v1/financials/income?fiscal_year_id=" + year, expensesStaff).status,
            403);
}

TEST_F(FinancialsTest, CashFlowOverAYear) {
  fillTheYear();
  // Card sales include the mixed sale: 5.5 + 4 = 9.5. Outflows leave out the exchange, the expense
  // paid by bank, the pending one and the payment made in 2026.
  EXPECT_EQ(server.get("/api/v1/financials/cashflow?date_from=2025-01-01&date_to=2025-12-31",
                       manager)
                .body_json(),
            (json{{"date_from", "2025-01-01"},
                  {"date_to", "2025-12-31"},
                  {"inflows", {{"cash_sales", "10"}, {"card_sales", "9.5"}}},
                  {"outflows",
                   {{"cash_refunds", "2.5"}, {"cash_expenses", "89.5"}, {"vendor_payments", "20"}}}}));
}

TEST_F(FinancialsTest, BalanceSheet) {
  fillTheYear();
  const std::string priced = insertItem("A", "Apple");  // sells at 2.500
  // Inventory is stock times selling price: 4 x 2.500 = 10.0. The five unpriced pieces add
  // nothing, and must not turn the sum into null.
  setStock("loc-main", priced, 4);
  exec("INSERT INTO items (id, internal_code, name_en, name_ar) VALUES ('unpriced', 'U', 'Unpriced', 'U')");
  setStock("loc-store", "unpriced", 5);
  exec("INSERT INTO financial_balances (id, supermarket_id, fiscal_year_id, balance_type, "
       "opening_balance) VALUES ('b1', 'sm-test', ?, 'cash', '1500.250'), "
       "('b2', 'sm-test', ?, 'bank', 2000)",
       {year, year});
  // Capital is 300 + 200.5 = 500.5; the 99 belongs to another store.
  exec("INSERT INTO capital_contributions (id, supermarket_id, amount) VALUES ('c1', 'sm-test', "
       "300), ('c2', 'sm-test', 200.5), ('c3', 'other', 99)");
  // Needed for the request below that names no year; without a current year it would be refused.
  ASSERT_EQ(server.patch("/api/v1/fiscal-years/" + year + "/set-current", json::object(), manager)
                .status,
            200);

  // Payables are 150 + 25 = 175, with no limit to the chosen year; the draft order's 999 is not
  // owed. The opening balance 1500.250 loses its trailing zero.
  const json current = {{"fiscal_year_id", year},
                        {"assets",
                         {{"cash_balance", "1500.25"},
                          {"bank_balance", "2000"},
                          {"inventory_value", "10.0"}}},
                        {"liabilities", {{"accounts_payable", "175"}}},
                        {"equity", {{"total_capital", "500.5"}}}};
  EXPECT_EQ(server.get("/api/v1/financials/balance-sheet", manager).body_json(), current);
  EXPECT_EQ(server.get("/api/v1/financials/balance-sheet?fiscal_year_id=" + year, manager)
                .body_json(),
            current);

  // Unlike the income statement, an unknown year is not a 404 here. Its id is repeated and its
  // balances are blank, while the inventory value does not depend on the year and stays the same.
  json unknown =
      server.get("/api/v1/financials/balance-sheet?fiscal_year_id=nope", manager).body_json();
  EXPECT_EQ(unknown["fiscal_year_id"], "nope");
  EXPECT_EQ(unknown["assets"]["cash_balance"], "");
  EXPECT_EQ(unknown["assets"]["bank_balance"], "");
  EXPECT_EQ(unknown["assets"]["inventory_value"], "10.0");
}

}  // namespace
}  // namespace store::testing
