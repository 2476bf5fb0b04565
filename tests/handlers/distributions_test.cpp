/*
 * Runs profit distributions through the HTTP API, from a draft through preview to approval, and
 * compares the money to the last decimal. A preview works the figures out from the draft, the
 * reserve settings, the members and their sales, and stores nothing. An approval comes to the same
 * figures, checks solvency, then writes member lines, totals, the reserve balance and sync rows
 * together or not at all. Tests call setReserve before calculating, because the calculation fails
 * without a settings row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "handlers/finance_fixture.h"

namespace store::testing {
namespace {

class DistributionsTest : public FinanceTest {
 protected:
  // The id of the fiscal year row for 2025, not the year number; the request body carries both.
  std::string year = yearId(2025);

  // The default percentages add up to 75, which leaves room for a reserve share, and the reserve
  // percentage is left out on purpose. Several of them are higher than the rates that are applied,
  // so the default draft tests the caps as well. Fields in extra replace those of the same name.
  Response create(json extra = json::object()) {
    json body = {{"fiscal_year_id", year},
                 {"year", 2025},
                 {"net_profit", "1000"},
                 {"share_interest_percent", "10"},
                 {"social_fund_percent", "30"},
                 {"board_bonus_percent", "15"},
                 {"dividend_pool_percent", "20"}};
    body.update(extra);
    return server.post("/api/v1/distributions", body, manager);
  }
  std::string createId(json extra = json::object()) {
    Response created = create(extra);
    // Only reports the failure, since the function has to return a value. The caller may go on
    // with an empty id.
    EXPECT_EQ(created.status, 201) << created.body;
    return created.body_json().value("id", "");
  }
  Response preview(const std::string& id) {
    return server.get("/api/v1/distributions/" + id + "/preview", manager);
  }
  Response approve(const std::string& id) {
    return server.put("/api/v1/distributions/" + id + "/approve", json::object(), manager);
  }
  double reserveBalance() {
    // The cast makes SQLite return a floating-point value whatever way the balance is stored, as
    // std::get<double> would throw on text or an integer. There is no WHERE clause, so the test
    // database is expected to hold a single settings row.
    return std::get<double>(server.scalar(
        "SELECT CAST(statutory_reserve_balance_kwd AS REAL) FROM supermarket_settings"));
  }
};

// Each excluded sale has an amount that would visibly change the totals: 999 for a wrong date or a
// voided sale, 300 for an inactive member. The two sales of m2 that count, 200 and 50, make 250.
TEST_F(DistributionsTest, PreviewCapsRatesAndCountsTheYearsPurchases) {
  setReserve(0, 0);
  const std::string m1 = insertMember(1, "1000");
  const std::string m2 = insertMember(2, "500");
  // The 700 of this member must not enter the capital, which is 1000 + 500 + 0 = 1500.
  const std::string inactive = insertMember(3, "700", false);
  const std::string m4 = insertMember(4, "0");
  insertSale("2025-06-01 10:00:00", "100.5", "cash", "completed", m1);
  // The last day of the year counts whole; the days around the year do not.
  insertSale("2025-12-31 09:15:00", "200", "card", "completed", m2);
  insertSale("2025-12-30 23:59:59", "50", "cash", "completed", m2);
  insertSale("2026-01-01 00:00:00", "999", "cash", "completed", m2);
  insertSale("2024-12-31 23:59:59", "999", "cash", "completed", m2);
  insertSale("2025-05-05 10:00:00", "999", "cash", "voided", m2);
  insertSale("2025-05-05 10:00:00", "300", "cash", "completed", inactive);

  const std::string id = createId();
  Response got = preview(id);
  ASSERT_EQ(got.status, 200) << got.body;
  json reply = got.body_json();
  // With a profit of 1000 the reserve takes 200. Share interest is 6 percent of 1500, so 90, not
  // the 10 percent asked for. The social fund gets 20 percent, 200, instead of 30. The board gets
  // 80, which is 10 percent of the 800 left after the reserve, instead of 15. Purchase dividends
  // are 12 percent of 100.5 + 250, so 42.06, instead of 20. Together that is 612.06, leaving
  // 387.94.
  EXPECT_EQ(reply["summary"], (json{{"net_profit", 1000.0},
                                    {"reserve_deduction", 200.0},
                                    {"reserve_ceiling_met", false},
                                    {"total_capital", 1500.0},
                                    {"total_share_interest", 90.0},
                                    {"social_fund_deduction", 200.0},
                                    {"board_remuneration", 80.0},
                                    {"total_purchase_dividends", 42.06},
                                    {"available_surplus", 387.94},
                                    {"total_to_distribute", 612.06},
                                    {"solvent", true}}));
  EXPECT_EQ(reply["member_count"], 3);
  std::map<std::string, json> members;
  // Keyed by member id, so the checks do not depend on the order in which the reply lists members.
  for (const json& member : reply["members"]) members[member["box_number_id"]] = member;
  ASSERT_EQ(members.size(), 3u);
  // 6 percent of 1000 is 60, and 12 percent of 100.5 is 12.06. For m2 the same rates give 30 + 30
  // = 60.
  EXPECT_EQ(members[m1], (json{{"box_number_id", m1},
                               {"box_number", 1},
                               {"name", "First1 Last1"},
                               {"initial_contribution", 1000.0},
                               {"annual_purchases", 100.5},
                               {"purchase_dividend", 12.06},
                               {"share_interest", 60.0},
                               {"total", 72.06}}));
  EXPECT_EQ(members[m2]["annual_purchases"], 250.0);
  EXPECT_EQ(members[m2]["total"], 60.0);
  // A member with no contribution and no purchases is still listed, with zeros, and counts towards
  // member_count.
  EXPECT_EQ(members[m4], (json{{"box_number_id", m4},
                               {"box_number", 4},
                               {"name", "First4 Last4"},
                               {"initial_contribution", 0.0},
                               {"annual_purchases", 0.0},
                               {"purchase_dividend", 0.0},
                               {"share_interest", 0.0},
                               {"total", 0.0}}));
  // A preview writes nothing.
  EXPECT_EQ(countRows("distribution_lines"), 0);
  EXPECT_EQ(server.scalar("SELECT status FROM distributions"), db::Value("draft"));
}

// The reserve share is 200 unless the room under the ceiling is smaller. With a ceiling of 1000, a
// balance of 950 leaves 50, and 1200 leaves 0 rather than a negative amount. A ceiling of 0 means
// there is none. At 800 the full 200 still fits exactly, and the ceiling is not reported as met.
TEST_F(DistributionsTest, ReserveCeiling) {
  struct Case {
    double ceiling, balance;
    double reserve;
    bool met;
  };
  const std::vector<Case> cases = {
      {1000, 950, 50, true}, {1000, 1200, 0, true}, {0, 5000, 200, false}, {1000, 800, 200, false}};
  const std::string id = createId();
  // One draft serves all the cases, since each preview reads the settings again and leaves the
  // draft unchanged.
  for (const Case& c : cases) {
    setReserve(c.ceiling, c.balance);
    json summary = preview(id).body_json()["summary"];
    EXPECT_EQ(summary["reserve_deduction"], c.reserve) << c.ceiling << " " << c.balance;
    EXPECT_EQ(summary["reserve_ceiling_met"], c.met) << c.ceiling << " " << c.balance;
    // No members: the rest still shows.
    EXPECT_EQ(summary["total_capital"], 0.0);
    // With no members the sums must come out as 0.0 rather than missing or null.
    EXPECT_EQ(summary["total_purchase_dividends"], 0.0);
  }
}

TEST_F(DistributionsTest, CalculationFailures) {
  // No settings row exists yet at this point: the draft can be created without one, but not
  // calculated.
  const std::string noSettings = createId();
  Response got = preview(noSettings);
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body_json()["code"], "CALC_ERROR");
  // rfind with position 0 tests only the start of the text, which leaves the detail after the
  // colon open.
  EXPECT_EQ(got.body_json()["error"].get<std::string>().rfind(
                "Calculation failed: supermarket settings not found: ", 0),
            0u)
      << got.body;

  setReserve(0, 0);
  json body = {{"fiscal_year_id", year}, {"year", 2025}, {"net_profit", "10"}};
  // Percentages are not required when a draft is created. They are stored as empty text, and the
  // gap comes to light only when the draft is calculated.
  const std::string unfinished = server.post("/api/v1/distributions", body, manager).body_json()["id"];
  EXPECT_EQ(server.scalar("SELECT share_interest_percent FROM distributions WHERE id = ?",
                          {unfinished}),
            db::Value(""));
  Response refused = approve(unfinished);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body_json()["error"].get<std::string>().rfind(
                "Calculation failed: distribution not found: ", 0),
            0u)
      << refused.body;
  EXPECT_EQ(preview("nope").body, R"({"error":"Distribution not found","code":"NOT_FOUND"})");
  // An unknown id is a 404, kept apart from the 500 given for a draft that exists but cannot be
  // calculated.
  EXPECT_EQ(approve("nope").status, 404);
}

TEST_F(DistributionsTest, CreateRefusesWhatCannotBeCalculated) {
  // Each entry changes one field of an otherwise valid body, so that field alone causes the
  // refusal. Amounts and percentages must be strings and the year a number; the other JSON type is
  // refused even when its value would fit.
  const std::vector<json> bodies = {
      {{"net_profit", "abc"}},
      {{"net_profit", 1000}},
      {{"net_profit", ""}},
      {{"year", 0}},
      {{"year", "2025"}},
      {{"fiscal_year_id", ""}},
      {{"share_interest_percent", "-1"}},
      {{"social_fund_percent", "101"}},
      {{"board_bonus_percent", "ten"}},
      {{"dividend_pool_percent", 12}},
      {{"statutory_reserve_percent", "40"}},  // 10 + 30 + 15 + 20 + 40 = 115
  };
  for (const json& extra : bodies) {
    Response got = create(extra);
    EXPECT_EQ(got.status, 400) << extra;
    EXPECT_EQ(got.body_json()["code"], "INVALID_REQUEST") << extra;
  }
  EXPECT_EQ(countRows("distributions"), 0);

  // Two values at the edge of what is allowed: a loss is accepted as net profit, and 75 + 25
  // brings the percentages to exactly 100.
  Response created = create({{"net_profit", "-250.500"}, {"statutory_reserve_percent", "25"}});
  ASSERT_EQ(created.status, 201);
  const std::string id = created.body_json()["id"];
  EXPECT_EQ(created.body_json(), (json{{"id", id}, {"status", "draft"}, {"year", 2025}}));
  // Amounts are stored as the text that was sent, so "-250.500" keeps its trailing zeros.
  EXPECT_EQ(server.rows("SELECT net_profit, statutory_reserve_percent, share_interest_percent, "
                        "status, created_by FROM distributions")[0],
            (json{{"net_profit", "-250.500"},
                  {"statutory_reserve_percent", "25"},
                  {"share_interest_percent", "10"},
                  {"status", "draft"},
                  {"created_by", managerId}}));
  EXPECT_EQ(syncRows().back()["payload"], R"({"id":")" + id + R"(","year":2025})");
}

TEST_F(DistributionsTest, ApprovalWritesLinesAndTheReserveInOneGo) {
  // No ceiling and a balance of 100, so the balance afterwards shows that the reserve share was
  // added to it and did not replace it.
  setReserve(0, 100);
  const std::string m1 = insertMember(1, "1000");
  const std::string m2 = insertMember(2, "500");
  insertSale("2025-06-01 10:00:00", "100.5", "cash", "completed", m1);
  insertSale("2025-12-31 09:15:00", "250", "card", "completed", m2);
  const std::string id = createId();
  // Creating the draft queued a change of its own. Clearing the queue leaves only what the
  // approval adds.
  exec("DELETE FROM sync_queue");
  // Moves the clock off its 10:00:00 start, so the approval time below can only have been taken at
  // the approval.
  server.clock.advance(std::chrono::minutes(3));

  Response approved = approve(id);
  ASSERT_EQ(approved.status, 200) << approved.body;
  // The same members' capital and purchases as in the preview test, so the same sums: approval and
  // preview have to agree.
  EXPECT_EQ(approved.body_json(),
            (json{{"id", id},
                  {"status", "approved"},
                  {"lines_generated", 2},
                  {"reserve_deduction", 200.0},
                  {"reserve_ceiling_met", false},
                  {"total_share_interest", 90.0},
                  {"social_fund_deduction", 200.0},
                  {"board_remuneration", 80.0},
                  {"total_purchase_dividends", 42.06},
                  {"available_surplus", 387.94},
                  {"total_to_distribute", 612.06},
                  {"message", "Distribution approved — Law 24/1979 calculation complete"}}));
  // The figures are stored with the distribution, so the approved result stays on record even if
  // sales or settings change later.
  EXPECT_EQ(server.rows("SELECT statutory_reserve_amount, reserve_ceiling_met, "
                        "share_interest_amount, social_fund_amount, board_bonus_amount, "
                        "dividend_pool_amount, available_surplus, total_capital, total_purchases, "
                        "solvency_check_passed, solvency_check_notes, status, approved_by, "
                        "approved_at, updated_at FROM distributions")[0],
            (json{{"statutory_reserve_amount", 200.0},
                  {"reserve_ceiling_met", 0},
                  {"share_interest_amount", 90.0},
                  {"social_fund_amount", 200.0},
                  {"board_bonus_amount", 80.0},
                  {"dividend_pool_amount", 42.06},
                  {"available_surplus", 387.94},
                  {"total_capital", 1500.0},
                  {"total_purchases", 42.06},
                  {"solvency_check_passed", 1},
                  {"solvency_check_notes", "All checks passed"},
                  {"status", "approved"},
                  {"approved_by", managerId},
                  {"approved_at", "2025-03-04 10:03:00"},
                  {"updated_at", "2025-03-04 10:03:00"}}));
  // Sorted by total, as line ids are generated and say nothing about order: 60.0 for m2 comes
  // before 72.06 for m1.
  EXPECT_EQ(server.rows("SELECT box_number_id, annual_purchases, purchase_dividend, "
                        "share_interest, total_amount, payment_status FROM distribution_lines "
                        "ORDER BY total_amount"),
            (json{{{"box_number_id", m2},
                   {"annual_purchases", 250.0},
                   {"purchase_dividend", 30.0},
                   {"share_interest", 30.0},
                   {"total_amount", 60.0},
                   {"payment_status", "pending"}},
                  {{"box_number_id", m1},
                   {"annual_purchases", 100.5},
                   {"purchase_dividend", 12.06},
                   {"share_interest", 60.0},
                   {"total_amount", 72.06},
                   {"payment_status", "pending"}}}));
  // 100 from before plus this year's 200.
  EXPECT_EQ(reserveBalance(), 300.0);

  json queued = syncRows();
  // One row for each line, then one for the distribution, in that order.
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0]["table_name"], "distribution_lines");
  EXPECT_EQ(queued[1]["table_name"], "distribution_lines");
  EXPECT_EQ(queued[2], (json{{"table_name", "distributions"},
                             {"record_id", id},
                             {"operation", "UPDATE"},
                             {"payload", R"({"id":")" + id + R"(","status":"approved"})"}}));
  // Which member's line comes first is not fixed here. The id is taken from the queue and its
  // member looked up, so the payload check holds in either case.
  const std::string lineId = queued[0]["record_id"];
  EXPECT_EQ(queued[0]["payload"],
            R"({"box_number_id":")" +
                std::get<std::string>(server.scalar(
                    "SELECT box_number_id FROM distribution_lines WHERE id = ?", {lineId})) +
                R"(","distribution_id":")" + id + R"(","id":")" + lineId + R"("})");

  // A second approval must stop at the status check, or the members would get a second set of
  // lines and the reserve would grow again.
  Response twice = approve(id);
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.body,
            R"({"error":"Only draft distributions can be approved","code":"INVALID_STATUS"})");
  EXPECT_EQ(countRows("distribution_lines"), 2);

  // The next distribution sees the grown balance.
  setReserve(350, reserveBalance());
  EXPECT_EQ(preview(createId()).body_json()["summary"]["reserve_deduction"], 50.0);
}

// Brings every share but one to zero so that a single amount decides: 10 percent of 1205 in
// purchases is 120.500. A profit of 120.499 falls short by the smallest unit, and 120.5 is just
// enough.
TEST_F(DistributionsTest, InsolventApprovalIsRefusedAndNoted) {
  setReserve(100, 100);  // ceiling reached: no reserve share
  const std::string member = insertMember(1, "0");
  insertSale("2025-02-01 10:00:00", "1205", "cash", "completed", member);
  json percents = {{"share_interest_percent", "0"},
                   {"social_fund_percent", "0"},
                   {"board_bonus_percent", "0"},
                   {"dividend_pool_percent", "10"}};
  json insolventBody = percents;
  insolventBody["net_profit"] = "120.499";
  const std::string insolvent = createId(insolventBody);

  // The preview still answers and only flags the problem; it is the approval that refuses.
  EXPECT_EQ(preview(insolvent).body_json()["summary"]["solvent"], false);
  Response refused = approve(insolvent);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body_json(),
            (json{{"error", "Insolvent: distributions (120.500 KWD) exceed net profit (120.499 KWD)"},
                  {"code", "INSOLVENT"}}));
  // The refusal itself is recorded on the distribution, which remains a draft with no lines. This
  // write must survive although the approval does not go through.
  EXPECT_EQ(server.rows("SELECT status, solvency_check_passed, solvency_check_notes "
                        "FROM distributions WHERE id = ?",
                        {insolvent})[0],
            (json{{"status", "draft"},
                  {"solvency_check_passed", 0},
                  {"solvency_check_notes",
                   "Insolvent: distributions (120.500) exceed net profit (120.499)"}}));
  EXPECT_EQ(countRows("distribution_lines"), 0);

  json equalBody = percents;
  equalBody["net_profit"] = "120.5";
  // Equality counts as solvent: the whole profit may be paid out.
  Response equal = approve(createId(equalBody));
  ASSERT_EQ(equal.status, 200) << equal.body;
  EXPECT_EQ(equal.body_json()["reserve_ceiling_met"], true);
  EXPECT_EQ(equal.body_json()["total_to_distribute"], 120.5);
}

TEST_F(DistributionsTest, FailedLineRollsTheApprovalBack) {
  setReserve(0, 10);
  insertMember(1, "100");
  const std::string blocked = insertMember(2, "100");
  const std::string id = createId();
  // Removes the row queued by the creation, so the zero below shows that the failed approval left
  // nothing to sync.
  exec("DELETE FROM sync_queue");
  // Fails for one of the two members only, so the other's line may already have been written and
  // has to be rolled back.
  failOn("INSERT", "distribution_lines", "NEW.box_number_id = '" + blocked + "'");

  Response failed = approve(id);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body,
            R"({"error":"Failed to create distribution lines","code":"DB_ERROR"})");
  EXPECT_TRUE(logged("insert distribution line failed"));
  EXPECT_EQ(server.scalar("SELECT status FROM distributions"), db::Value("draft"));
  EXPECT_EQ(countRows("distribution_lines"), 0);
  EXPECT_EQ(countRows("sync_queue"), 0);
  // Still 10, not 210: the reserve change belongs to the same transaction as the lines.
  EXPECT_EQ(reserveBalance(), 10.0);

  clearFailures();
  // Because the distribution is a draft again in every respect, approving it a second time
  // succeeds and writes both lines.
  EXPECT_EQ(approve(id).body_json()["lines_generated"], 2);
}

TEST_F(DistributionsTest, SimultaneousApprovalsWriteOneSetOfLines) {
  setReserve(0, 0);
  for (int i = 1; i <= 20; ++i) insertMember(i, "100");
  const std::string id = createId();
  // Sized before the threads start, so each writes to its own element and the vector never moves
  // under them.
  std::vector<int> statuses(4);
  std::vector<std::thread> managers;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    managers.emplace_back([&, i] { statuses[i] = approve(id).status; });
  }
  for (std::thread& t : managers) t.join();
  // Exactly one approval may win, and the others have to find the status already changed and
  // answer 400, not a database error.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 3);
  EXPECT_EQ(countRows("distribution_lines"), 20);
  // One reserve share of 200. Four approvals that all went through would have left 800.
  EXPECT_EQ(reserveBalance(), 200.0);
}

TEST_F(DistributionsTest, ListFiltersByStatusNewestYearFirst) {
  const std::string y2026 = yearId(2026);
  setReserve(0, 0);
  const std::string old = createId();
  const std::string newer = createId({{"fiscal_year_id", y2026}, {"year", 2026}});
  // Created last but for the earliest year, so sorting by creation and sorting by year give
  // different results.
  const std::string approvedOne = createId({{"year", 2024}});
  ASSERT_EQ(approve(approvedOne).status, 200);

  json drafts = server.get("/api/v1/distributions?status=draft", manager).body_json();
  EXPECT_EQ(drafts["total"], 2);
  ASSERT_EQ(drafts["data"].size(), 2u);
  EXPECT_EQ(drafts["data"][0]["id"], newer);
  EXPECT_EQ(drafts["data"][1]["id"], old);
  EXPECT_EQ(drafts["data"][1]["net_profit"], "1000");
  // One entry a page makes page 3 the end of the list. The 2024 distribution is there, behind 2026
  // and 2025, although it is the newest row. Without a status filter, approved ones are listed
  // too.
  json all = server.get("/api/v1/distributions?limit=1&page=3", manager).body_json();
  EXPECT_EQ(all["total"], 3);
  EXPECT_EQ(all["data"][0]["id"], approvedOne);
  // An unknown status is not an error: it matches nothing and gives an empty array, not null.
  EXPECT_EQ(server.get("/api/v1/distributions?status=none", manager).body,
            R"({"data":[],"total":0})");
}

}  // namespace
}  // namespace store::testing
