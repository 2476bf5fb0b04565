/*
 * Drives the fiscal year routes through a test server and checks the replies, the stored rows and
 * the sync queue together. Years are created in unbroken order, one is marked current, and a close
 * is refused until the end date has come and pending expenses and draft distributions are gone; it
 * then copies stock into the next year's opening rows. The clock is moved by hand, so stored
 * timestamps can be compared exactly. Steps within a test build on one another, so reordering them
 * changes what later assertions see.
 */
#include <gtest/gtest.h>

#include "handlers/finance_fixture.h"

namespace store::testing {
namespace {

// Adds nothing to FinanceTest; the separate class gives these tests their own suite name while the
// server, tokens and helpers come from the base.
class FiscalYearsTest : public FinanceTest {};

// The first year may be chosen freely, but from then on a new year must be exactly one after the
// latest: with 2019 stored, 2020 is accepted and 2021 is not.
TEST_F(FiscalYearsTest, YearsFollowEachOtherWithoutGaps) {
  EXPECT_EQ(server.get("/api/v1/fiscal-years", manager).body, R"({"data":[]})");

  Response first = createYear(2019);
  ASSERT_EQ(first.status, 201) << first.body;
  // The id is generated by the server, so it is taken from the reply and reused below to match the
  // listed row and the queued payload.
  const std::string id = first.body_json()["id"];
  EXPECT_EQ(first.body_json(), (json{{"id", id},
                                     {"year", 2019},
                                     {"start_date", "2019-01-01"},
                                     {"end_date", "2019-12-31"},
                                     {"status", "open"}}));

  struct Case {
    json body;
    int status;
    std::string reply;
  };
  // These run while 2019 is the sole stored year, which is why the gap message names 2020. That
  // reply needs the x delimiter because its text contains a closing parenthesis followed by a
  // quote, which would end a plain raw string early.
  const std::vector<Case> refused = {
      {{{"year", 2021}}, 400, R"x({"error":"Year must be 2020 (no gaps allowed)","code":"YEAR_GAP"})x"},
      {{{"year", 2019}}, 409, R"({"error":"Fiscal year already exists","code":"DUPLICATE_YEAR"})"},
      {{{"year", 0}}, 400, R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
      {json::object(), 400, R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
      {{{"year", "2020"}}, 400, R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
      {{{"year", -2020}}, 400, R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
      {{{"year", 20200}}, 400, R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
  };
  // None of these may leave a row behind: had 2021 been stored, creating 2020 after the loop would
  // no longer be the next step.
  for (const Case& c : refused) {
    Response got = server.post("/api/v1/fiscal-years", c.body, manager);
    EXPECT_EQ(got.status, c.status) << c.body;
    EXPECT_EQ(got.body, c.reply) << c.body;
  }

  ASSERT_EQ(createYear(2020).status, 201);
  // A year before the first one is a gap too, so history cannot be extended backwards. An existing
  // year is reported as a duplicate instead, even when it is not the latest.
  EXPECT_EQ(createYear(2018).body_json()["code"], "YEAR_GAP");
  EXPECT_EQ(createYear(2019).body_json()["code"], "DUPLICATE_YEAR");

  // The list comes newest first, so 2020 is at index 0 and 2019 at index 1.
  json years = server.get("/api/v1/fiscal-years", manager).body_json()["data"];
  ASSERT_EQ(years.size(), 2u);
  EXPECT_EQ(years[0]["year"], 2020);
  // A listed row carries more than the create reply, and is_current is the stored integer 0 here,
  // whereas the set-current reply gives a JSON boolean.
  EXPECT_EQ(years[1], (json{{"id", id},
                            {"supermarket_id", "sm-test"},
                            {"year", 2019},
                            {"start_date", "2019-01-01"},
                            {"end_date", "2019-12-31"},
                            {"is_current", 0},
                            {"status", "open"},
                            {"closing_approved_by", nullptr},
                            {"closing_approved_at", nullptr},
                            {"created_at", "2025-03-04 10:00:00"},
                            {"updated_at", "2025-03-04 10:00:00"}}));
  // The payload is compared as text, so its key order and lack of spaces matter.
  EXPECT_EQ(syncRows()[0], (json{{"table_name", "fiscal_years"},
                                 {"record_id", id},
                                 {"operation", "INSERT"},
                                 {"payload", R"({"id":")" + id + R"(","year":2019})"}}));
  // Two successful creations give two queue rows; the refused requests added none.
  EXPECT_EQ(countRows("sync_queue"), 2);
}

// Marking a year current must clear the mark on the year that held it.
TEST_F(FiscalYearsTest, OneCurrentYearAtATime) {
  const std::string a = yearId(2024);
  const std::string b = yearId(2025);
  // 2024 is made current first so that the second call has an earlier mark to remove.
  ASSERT_EQ(server.patch("/api/v1/fiscal-years/" + a + "/set-current", json::object(), manager)
                .status,
            200);
  // Emptying the queue drops the rows from the setup, leaving the later check to see just what the
  // second call adds.
  exec("DELETE FROM sync_queue");
  // Moving from 10:00 to 10:01 lets updated_at show which rows the second call wrote.
  server.clock.advance(std::chrono::minutes(1));

  Response set = server.patch("/api/v1/fiscal-years/" + b + "/set-current", json::object(), manager);
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.body_json(), (json{{"id", b}, {"year", 2025}, {"is_current", true}}));
  // Both rows carry 10:01, so the year that lost its mark is stamped as well as the one that
  // gained it.
  EXPECT_EQ(server.rows("SELECT year, is_current, updated_at FROM fiscal_years ORDER BY year"),
            (json{{{"year", 2024}, {"is_current", 0}, {"updated_at", "2025-03-04 10:01:00"}},
                  {{"year", 2025}, {"is_current", 1}, {"updated_at", "2025-03-04 10:01:00"}}}));
  // Only the newly current year is queued; clearing 2024 produces no row of its own.
  EXPECT_EQ(syncRows(), (json{{{"table_name", "fiscal_years"},
                               {"record_id", b},
                               {"operation", "UPDATE"},
                               {"payload", R"({"id":")" + b + R"(","is_current":1})"}}}));

  Response missing =
      server.patch("/api/v1/fiscal-years/nope/set-current", json::object(), manager);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"Fiscal year not found","code":"NOT_FOUND"})");
}

// Walks one year through its refusals in turn, removing one obstacle before each new attempt,
// until the close succeeds and cannot be repeated.
TEST_F(FiscalYearsTest, ClosingWaitsForTheEndDateAndForOpenWork) {
  const std::string year = yearId(2025);
  const std::string category = insertCategory("Rent");

  // One second before the end date begins, the close is still too early. Midnight at the start of
  // 2025-12-31 is enough, so the year can be closed on its last day.
  setNow("2025-12-30 23:59:59");
  Response early = closeYear(year);
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(early.body,
            R"x({"error":"Cannot close fiscal year before end date (2025-12-31)","code":"TOO_EARLY"})x");

  setNow("2025-12-31 00:00:00");
  // The ids are kept because the expenses must be approved one by one later.
  std::vector<std::string> expenses;
  for (int i = 0; i < 3; ++i) {
    expenses.push_back(createExpense(category, year).body_json()["id"]);
  }
  ASSERT_EQ(server.post("/api/v1/distributions",
                        {{"fiscal_year_id", year}, {"year", 2025}, {"net_profit", "1000"}},
                        manager)
                .status,
            201);
  // A rejected count still shows as unapproved in the status figures below.
  exec("INSERT INTO stock_counts (id, supermarket_id, title, count_type, status) "
       "VALUES ('sc1', 'sm-test', 'c', 'annual', 'rejected')");

  Response status = server.get("/api/v1/fiscal-years/" + year + "/status", manager);
  ASSERT_EQ(status.status, 200);
  json data = status.body_json()["data"];
  EXPECT_EQ(data["year"], 2025);
  EXPECT_EQ(data["status"], "open");
  EXPECT_EQ(data["pending_expenses"], 3);
  EXPECT_EQ(data["draft_distributions"], 1);
  EXPECT_EQ(data["unapproved_stock_counts"], 1);

  // Expenses and a draft distribution are both outstanding here, yet the reply names the expenses:
  // that check comes first.
  Response pending = closeYear(year);
  EXPECT_EQ(pending.status, 400);
  EXPECT_EQ(pending.body,
            R"({"error":"Cannot close: 3 pending expenses remain","code":"PENDING_EXPENSES"})");
  for (const std::string& id : expenses) {
    ASSERT_EQ(decideExpense(id, {{"action", "approve"}}).status, 200);
  }
  Response drafts = closeYear(year);
  EXPECT_EQ(drafts.status, 400);
  EXPECT_EQ(drafts.body,
            R"({"error":"Cannot close: 1 draft distributions remain","code":"DRAFT_DISTRIBUTIONS"})");
  // Changing the status directly in the database removes the last obstacle without going through
  // the approval route.
  exec("UPDATE distributions SET status = 'approved'");

  // Open stock counts do not hold the close.
  Response closed = closeYear(year);
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(closed.body_json(), (json{{"id", year},
                                      {"year", 2025},
                                      {"status", "closed"},
                                      {"inventory_lines_seeded", 0}}));
  // The approver is the manager who sent the request, and the time is the one set on the clock
  // above.
  EXPECT_EQ(server.rows("SELECT status, is_current, closing_approved_by, closing_approved_at "
                        "FROM fiscal_years")[0],
            (json{{"status", "closed"},
                  {"is_current", 0},
                  {"closing_approved_by", managerId},
                  {"closing_approved_at", "2025-12-31 00:00:00"}}));
  EXPECT_EQ(syncRows().back()["payload"], R"({"id":")" + year + R"(","status":"closed"})");

  // A second close is a conflict, not a silent success, so stock cannot be carried twice by
  // repeating the request.
  Response twice = closeYear(year);
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.body, R"({"error":"Fiscal year is not open","code":"NOT_OPEN"})");
  // The status route still answers for a closed year, and the rejected stock count is left as it
  // was.
  EXPECT_EQ(server.get("/api/v1/fiscal-years/" + year + "/status", manager)
                .body_json()["data"]["unapproved_stock_counts"],
            1);
  EXPECT_EQ(closeYear("nope").status, 404);
  EXPECT_EQ(server.get("/api/v1/fiscal-years/nope/status", manager).status, 404);
}

// Closing 2025 writes each stock row as opening stock of 2026, first with a forced failure and
// then for real.
TEST_F(FiscalYearsTest, ClosingCarriesStockIntoTheNextYear) {
  const std::string y2025 = yearId(2025);
  const std::string y2026 = yearId(2026);
  const std::string apple = insertItem("A", "Apple");
  const std::string bread = insertItem("B", "Bread");
  setStock("loc-main", apple, 7);
  // A row with zero on hand is included to show that it is carried as well.
  setStock("loc-main", bread, 0);
  setStock("loc-store", apple, 3);
  // An opening row for apples already exists in 2026. The close must replace its quantity, 99
  // becoming 7, but keep its cost of 1.250 and its creator.
  exec("INSERT INTO inventory_opening (id, supermarket_id, location_id, item_id, fiscal_year_id, "
       "quantity, unit_cost, created_by, updated_at) VALUES ('op1', 'sm-test', 'loc-main', ?, ?, "
       "99, '1.250', 'someone', '2025-01-01 00:00:00')",
       {apple, y2026});
  setNow("2026-01-02 08:00:00");

  // A failing insert fails the whole close: nothing is closed and nothing carried.
  failOn("INSERT", "inventory_opening", "NEW.location_id = 'loc-store'");
  Response failed = closeYear(y2025);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"Failed to close fiscal year","code":"DB_ERROR"})");
  // The year's status and the existing opening row are both checked, since a partial rollback
  // could restore one and not the other.
  EXPECT_EQ(server.scalar("SELECT status FROM fiscal_years WHERE id = ?", {y2025}),
            db::Value("open"));
  EXPECT_EQ(server.scalar("SELECT quantity FROM inventory_opening WHERE id = 'op1'"),
            db::Value(99L));
  EXPECT_EQ(countRows("inventory_opening"), 1);
  // The forced failure must be lifted, or the retry would stop at the same row.
  clearFailures();

  Response closed = closeYear(y2025);
  ASSERT_EQ(closed.status, 200) << closed.body;
  // Three stock rows give three lines: two at loc-main and one at loc-store. The overwritten row
  // counts like the inserted ones.
  EXPECT_EQ(closed.body_json()["inventory_lines_seeded"], 3);
  // Sorting by location and then quantity fixes the order despite generated ids: bread with 0
  // precedes apples with 7.
  EXPECT_EQ(server.rows("SELECT location_id, item_id, fiscal_year_id, quantity, unit_cost, "
                        "created_by, updated_at FROM inventory_opening "
                        "ORDER BY location_id, quantity"),
            (json{{{"location_id", "loc-main"},
                   {"item_id", bread},
                   {"fiscal_year_id", y2026},
                   {"quantity", 0},
                   {"unit_cost", "0"},
                   {"created_by", managerId},
                   {"updated_at", "2026-01-02 08:00:00"}},
                  {{"location_id", "loc-main"},
                   {"item_id", apple},
                   {"fiscal_year_id", y2026},
                   {"quantity", 7},
                   {"unit_cost", "1.250"},
                   {"created_by", "someone"},
                   {"updated_at", "2026-01-02 08:00:00"}},
                  {{"location_id", "loc-store"},
                   {"item_id", apple},
                   {"fiscal_year_id", y2026},
                   {"quantity", 3},
                   {"unit_cost", "0"},
                   {"created_by", managerId},
                   {"updated_at", "2026-01-02 08:00:00"}}}));
  // Carried rows are not queued; the close is.
  EXPECT_EQ(std::get<std::int64_t>(server.scalar(
                "SELECT COUNT(*) FROM sync_queue WHERE table_name != 'fiscal_years'")),
            0);
}

}  // namespace
}  // namespace store::testing
