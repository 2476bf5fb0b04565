/*
 * Drives the expense routes of a test server and checks the replies, the stored rows and the sync
 * payloads together. The fixture makes one open fiscal year and two categories before each test
 * body runs, so a test can record an expense at once. Recording goes through createExpense with
 * the expenses staff token and deciding through decideExpense with the manager's. Refusals are
 * checked by status code and, where a test goes on to count rows, by proof that the table stayed
 * empty.
 */
#include <gtest/gtest.h>

#include "handlers/finance_fixture.h"

namespace store::testing {
namespace {

class ExpensesTest : public FinanceTest {
 protected:
  // These initialisers run after the base fixture is built, so the server and the manager token
  // they need already exist. GoogleTest builds a new fixture for each test, so no ids carry over
  // from one test to another.
  std::string year = yearId(2025);
  std::string rent = insertCategory("Rent");
  std::string power = insertCategory("Power");
};

TEST_F(ExpensesTest, RecordedAsSentAndListedWithItsCategory) {
  Response created = createExpense(rent, year,
                                   {{"description", "March rent"},
                                    {"reference_number", "INV-7"},
                                    {"receipt_url", "https://files.example/r.pdf"},
                                    {"notes", "paid in person"},
                                    {"is_backdated", true}});
  ASSERT_EQ(created.status, 201) << created.body;
  // The id comes from the server, so it has to be read from the reply before the listed row can be
  // compared.
  const std::string id = created.body_json()["id"];
  EXPECT_EQ(created.body_json(), (json{{"id", id}, {"status", "pending"}}));

  json listed = server.get("/api/v1/expenses", expensesStaff).body_json();
  EXPECT_EQ(listed["total"], 1);
  // Comparing the whole object makes an added, missing or renamed field fail too. The amount keeps
  // its three decimals as text, and is_backdated is sent as true but comes back as the number 1,
  // which this JSON library does not treat as equal to true. The category names come from the
  // category row, and submitted_by from the user of the token.
  EXPECT_EQ(listed["data"][0], (json{{"id", id},
                                     {"supermarket_id", "sm-test"},
                                     {"category_id", rent},
                                     {"description", "March rent"},
                                     {"amount", "12.500"},
                                     {"expense_date", "2025-03-01"},
                                     {"payment_method", "cash"},
                                     {"reference_number", "INV-7"},
                                     {"receipt_url", "https://files.example/r.pdf"},
                                     {"status", "pending"},
                                     {"submitted_by", "user-expenses"},
                                     {"fiscal_year_id", year},
                                     {"notes", "paid in person"},
                                     {"is_backdated", 1},
                                     {"approved_by", nullptr},
                                     {"approved_at", nullptr},
                                     {"rejection_reason", nullptr},
                                     {"created_at", "2025-03-04 10:00:00"},
                                     {"category_name_en", "Rent"},
                                     {"category_name_ar", "ar Rent"}}));
  // The payload is compared as text, so key order counts as well: amount comes before id. It
  // carries these two fields and none of the others that were sent.
  EXPECT_EQ(syncRows().back()["payload"], R"({"amount":"12.500","id":")" + id + R"("})");
}

TEST_F(ExpensesTest, CategoriesAreListedForTheRolesThatRecordExpenses) {
  // This category is inserted last but expected first, and Rent was inserted before Power but is
  // expected after it. The list is therefore ordered by English name and not by insertion. The
  // NULL Arabic name must arrive as null rather than as empty text.
  exec("INSERT INTO expense_categories (id, name_en, name_ar) VALUES ('c-0', 'Cleaning', NULL)");
  json expected = {{"data",
                    {{{"id", "c-0"}, {"name_en", "Cleaning"}, {"name_ar", nullptr}},
                     {{"id", power}, {"name_en", "Power"}, {"name_ar", "ar Power"}},
                     {{"id", rent}, {"name_en", "Rent"}, {"name_ar", "ar Rent"}}}}};
  for (const std::string& token : {expensesStaff, manager}) {
    Response listed = server.get("/api/v1/expense-categories", token);
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.body_json(), expected);
  }
  // A known user with the wrong role gets 403, while a request without a token gets 401.
  EXPECT_EQ(server.get("/api/v1/expense-categories",
                       server.tokenFor("user-cashier", "cashier")).status,
            403);
  EXPECT_EQ(server.get("/api/v1/expense-categories").status, 401);
}

TEST_F(ExpensesTest, TheSocietysRowsAreCountedSoThatScreensCanSayWhatIsMissing) {
  auto status = [&] {
    Response got = server.get("/api/v1/reference-data", manager);
    EXPECT_EQ(got.status, 200) << got.body;
    return got.body_json();
  };
  // The two categories are Rent and Power from the fixture; nothing else has been set up yet.
  EXPECT_EQ(status(), (json{{"expense_categories", 2},
                            {"reserve_settings", 0},
                            {"chatbot_directory", 0},
                            {"chatbot_faqs", 0},
                            {"capital_contributions", 0},
                            {"financial_balances", 0}}));
  // The upsert works whether or not a settings row exists for the store. The sm-other row is there
  // to show that another store's settings are left out of the count.
  exec(
      "INSERT INTO supermarket_settings (supermarket_id, statutory_reserve_ceiling_kwd) VALUES "
      "('sm-test', 100000), ('sm-other', 5) ON CONFLICT (supermarket_id) DO UPDATE SET "
      "statutory_reserve_ceiling_kwd = excluded.statutory_reserve_ceiling_kwd");
  exec(
      "INSERT INTO capital_contributions (id, supermarket_id, amount) VALUES ('c1', 'sm-test', 10), "
      "('c2', 'sm-other', 10)");
  exec(
      "INSERT INTO chatbot_faqs (id, supermarket_id, question, answer) VALUES "
      "('q1', 'sm-test', '?', '!'), ('q2', 'sm-test', '?', '!')");
  json after = status();
  // One of the two ceilings and one of the two contributions belong to sm-test, so both counts are
  // 1. Both questions belong to it, so that count is 2.
  EXPECT_EQ(after["reserve_settings"], 1);
  EXPECT_EQ(after["capital_contributions"], 1);
  EXPECT_EQ(after["chatbot_faqs"], 2);
  EXPECT_EQ(server.get("/api/v1/reference-data", expensesStaff).status, 403);
}

TEST_F(ExpensesTest, TheOpenYearsOfThisStoreAreListedForTheExpenseForm) {
  // Each row tests one rule: fy-closed has the right store but the wrong status, fy-other is open
  // but belongs to another store, and fy-next should be listed.
  exec(
      "INSERT INTO fiscal_years (id, supermarket_id, year, start_date, end_date, status) VALUES "
      "('fy-closed', 'sm-test', 2023, '2023-01-01', '2023-12-31', 'closed'), "
      "('fy-next', 'sm-test', 2026, '2026-01-01', '2026-12-31', 'open'), "
      "('fy-other', 'sm-other', 2025, '2025-01-01', '2025-12-31', 'open')");
  Response listed = server.get("/api/v1/expenses/fiscal-years", expensesStaff);
  ASSERT_EQ(listed.status, 200) << listed.body;
  const json reply = listed.body_json();
  std::vector<std::string> ids;
  for (const json& row : reply["data"]) ids.push_back(row["id"]);
  // The later year comes first: 2026 from the insert above, then the fixture's 2025. The order is
  // part of the comparison.
  EXPECT_EQ(ids, (std::vector<std::string>{"fy-next", year}));
  EXPECT_EQ(reply["data"][1]["year"], 2025);
  EXPECT_EQ(server.get("/api/v1/expenses/fiscal-years",
                       server.tokenFor("user-cashier", "cashier")).status,
            403);
}

TEST_F(ExpensesTest, BadBodiesAreRefusedAndWriteNothing) {
  // Each entry spoils one field of a body that is otherwise valid, so a 400 can be traced to that
  // field. The amount must be plain decimal text: 12.5 as a JSON number and the exponent form 1e3
  // are both refused. The date 2025-02-30 has the right shape but is not in the calendar.
  const std::vector<json> bodies = {
      {{"amount", ""}},          {{"amount", "abc"}},          {{"amount", "1e3"}},
      {{"amount", 12.5}},        {{"expense_date", "yesterday"}}, {{"expense_date", "2025-02-30"}},
      {{"category_id", nullptr}}, {{"payment_method", ""}},     {{"fiscal_year_id", ""}},
      {{"is_backdated", "yes"}},
  };
  for (const json& extra : bodies) {
    Response got = createExpense(rent, year, extra);
    EXPECT_EQ(got.status, 400) << extra;
    EXPECT_EQ(got.body_json()["code"], "INVALID_REQUEST") << extra;
  }
  EXPECT_EQ(countRows("expenses"), 0);
  // The counterpart of the refusals: a leading minus sign and a time after the date are both
  // accepted.
  EXPECT_EQ(createExpense(rent, year, {{"amount", "-3"}, {"expense_date", "2025-03-01 10:00:00"}})
                .status,
            201);
}

TEST_F(ExpensesTest, AClosedYearTakesNoMoreExpenses) {
  const std::string next = yearId(2026);
  // Moves past the end of 2025 before closing it. The call also replaces the tokens that closeYear
  // and createExpense read from the fixture.
  setNow("2026-01-05 09:00:00");
  ASSERT_EQ(closeYear(year).status, 200);

  // Both the named year and the year the date falls in must be open. The first case names the
  // closed year with a 2026 date; the other two name the open year with dates inside 2025, one of
  // them with a time.
  for (const json& extra : std::vector<json>{
           {{"fiscal_year_id", year}, {"expense_date", "2026-01-05"}},
           {{"fiscal_year_id", next}, {"expense_date", "2025-12-31"}},
           {{"fiscal_year_id", next}, {"expense_date", "2025-06-01 12:00:00"}}}) {
    Response refused = createExpense(rent, year, extra);
    EXPECT_EQ(refused.status, 409) << extra;
    EXPECT_EQ(refused.body, R"({"error":"Fiscal year is closed","code":"FISCAL_YEAR_CLOSED"})");
  }
  EXPECT_EQ(countRows("expenses"), 0);
  // The first day of the open year is accepted, while the day before it was refused above.
  EXPECT_EQ(createExpense(rent, next, {{"expense_date", "2026-01-01"}}).status, 201);
}

TEST_F(ExpensesTest, ApprovalAndRejection) {
  // The three dates differ (a in March by default, b in April, c in May), so the order of the
  // lists further down is certain.
  const std::string a = createExpense(rent, year).body_json()["id"];
  const std::string b = createExpense(power, year, {{"expense_date", "2025-04-01"}}).body_json()["id"];
  const std::string c = createExpense(rent, year, {{"expense_date", "2025-05-01"}}).body_json()["id"];

  // The action is case-sensitive and required, and a reason must be text. These refusals must
  // leave the expense pending, or the approval below would get 409.
  for (const json& body : std::vector<json>{{{"action", "Approve"}}, json::object(),
                                            {{"action", "approve"}, {"rejection_reason", 5}}}) {
    Response bad = decideExpense(a, body);
    EXPECT_EQ(bad.status, 400) << body;
    EXPECT_EQ(bad.body, R"({"error":"Invalid request body","code":"INVALID_REQUEST"})");
  }
  // Calls the route directly because decideExpense sends the manager's token.
  EXPECT_EQ(server.patch("/api/v1/expenses/" + a + "/approve", {{"action", "approve"}},
                         expensesStaff)
                .status,
            403);

  // Separates the decision time from the creation time: created at 10:00, decided at 10:02.
  server.clock.advance(std::chrono::minutes(2));
  Response approved = decideExpense(a, {{"action", "approve"}, {"rejection_reason", "noted"}});
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(approved.body_json(), (json{{"id", a}, {"status", "approved"}}));
  Response rejected = decideExpense(b, {{"action", "reject"}});
  EXPECT_EQ(rejected.body_json(), (json{{"id", b}, {"status", "rejected"}}));
  // Ordering by status puts the approved row first, whatever the ids are. A rejection fills
  // approved_by and approved_at as well, so these hold who decided and when, not just approvals. A
  // reason sent with an approval is kept, and one that is not sent stays null.
  EXPECT_EQ(server.rows("SELECT status, approved_by, approved_at, rejection_reason FROM expenses "
                        "WHERE id IN (?, ?) ORDER BY status",
                        {a, b}),
            (json{{{"status", "approved"},
                   {"approved_by", managerId},
                   {"approved_at", "2025-03-04 10:02:00"},
                   {"rejection_reason", "noted"}},
                  {{"status", "rejected"},
                   {"approved_by", managerId},
                   {"approved_at", "2025-03-04 10:02:00"},
                   {"rejection_reason", nullptr}}}));
  EXPECT_EQ(syncRows().back()["payload"], R"({"id":")" + b + R"(","status":"rejected"})");

  // A decision is final: an approved expense cannot be rejected afterwards.
  Response again = decideExpense(a, {{"action", "reject"}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, R"({"error":"Expense is not pending","code":"NOT_PENDING"})");
  EXPECT_EQ(decideExpense("nope", {{"action", "approve"}}).body,
            R"({"error":"Expense not found","code":"NOT_FOUND"})");

  // Filters, newest date first; the total counts the filtered rows.
  json rents = server.get("/api/v1/expenses?category_id=" + rent, manager).body_json();
  EXPECT_EQ(rents["total"], 2);
  ASSERT_EQ(rents["data"].size(), 2u);
  EXPECT_EQ(rents["data"][0]["id"], c);
  EXPECT_EQ(rents["data"][1]["id"], a);
  json pendingRent =
      server.get("/api/v1/expenses?status=pending&category_id=" + rent, manager).body_json();
  // The filters combine: a is also a rent expense but is already approved, which leaves c.
  EXPECT_EQ(pendingRent["total"], 1);
  EXPECT_EQ(pendingRent["data"][0]["id"], c);
  // Newest first gives c, b, a, so page 2 with one row per page holds b. The total stays 3 because
  // it ignores paging.
  json paged = server.get("/api/v1/expenses?limit=1&page=2", manager).body_json();
  EXPECT_EQ(paged["total"], 3);
  EXPECT_EQ(paged["data"][0]["id"], b);
  // An unknown status is not an error here; it simply matches no rows.
  EXPECT_EQ(server.get("/api/v1/expenses?status=none", manager).body,
            R"({"data":[],"total":0})");
}

}  // namespace
}  // namespace store::testing
