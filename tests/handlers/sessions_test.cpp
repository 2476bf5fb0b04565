/*
 * Runs the session open and close routes against a test server and checks the replies, the
 * pos_sessions rows and the queued sync rows. The helpers go through the fixture's pos call, which
 * moves the clock one second forward before sending, so expected times follow from the number of
 * such calls. Tests that need several events within one second, or that send from threads, post
 * directly instead. The id from the open reply is what close takes, and closing compares the
 * counted cash with the opening cash plus the cashier's completed cash sales.
 */
#include <atomic>
#include <thread>

#include "handlers/pos_fixture.h"

namespace store::testing {
namespace {

using namespace std::chrono_literals;

class Sessions : public PosTest {
 protected:
  // Amounts travel as JSON strings; a number such as 50 is refused with 400. The trailing zeros in
  // the default show whether a later value is the text as sent ("50.000") or a recalculated amount
  // ("50").
  Response open(const std::string& token, const std::string& terminal = "T1",
                const std::string& cash = "50.000") {
    return pos("/api/v1/pos/session/open", {{"terminal_id", terminal}, {"opening_cash", cash}},
               token);
  }
  Response close(const std::string& token, const std::string& session,
                 const std::string& cash = "50.000") {
    return pos("/api/v1/pos/session/close", {{"session_id", session}, {"closing_cash", cash}},
               token);
  }
  // gtest's ASSERT macros return void, so a function that returns a string has to use EXPECT. A
  // failed open is reported here, but the calling test carries on.
  std::string openSession(const std::string& token, const std::string& cash = "50.000") {
    Response opened = open(token, "T1", cash);
    EXPECT_EQ(opened.status, 201) << opened.body;
    return opened.body_json().value("id", "");
  }
};

// Follows one open into the reply, the table row and the sync queue. The quarter second shows that
// fractions are kept and written without trailing zeros (.25, not .250), in both the reply's
// format and the differently spelled stored one.
TEST_F(Sessions, OpenRecordsTheSessionAndQueuesIt) {
  server.clock.set(defaultStartTime() + 250ms - 1s);  // the call below advances one second
  Response opened = open(cashier(), "T1", "50.000");
  ASSERT_EQ(opened.status, 201) << opened.body;
  json reply = opened.body_json();
  const std::string id = reply["id"];
  EXPECT_EQ(reply, json({{"id", id},
                         {"cashier_id", "cashier-1"},
                         {"terminal_id", "T1"},
                         {"location_id", "loc-main"},
                         {"opening_cash", "50.000"},
                         {"status", "open"},
                         {"opened_at", "2025-03-04T10:00:00.25Z"}}));

  // SELECT * ties this check to the whole table, so a new column has to be added here too. The
  // four columns that closing fills in are still null.
  EXPECT_EQ(server.rows("SELECT * FROM pos_sessions"),
            json::parse(R"([{"id": ")" + id + R"(", "supermarket_id": "sm-test",
              "location_id": "loc-main", "cashier_id": "cashier-1", "terminal_id": "T1",
              "opened_at": "2025-03-04 10:00:00.25 +0000 UTC", "closed_at": null,
              "opening_cash": "50.000", "closing_cash": null, "expected_cash": null,
              "cash_difference": null, "status": "open"}])"));

  json sync = syncRows();
  // Stops the test before sync[0] is read from an empty array. The payload is JSON kept as a
  // string, so its key order and spacing count in the comparison, unlike those of the object
  // around it.
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0], json({{"table_name", "pos_sessions"},
                           {"record_id", id},
                           {"operation", "INSERT"},
                           {"payload", R"({"cashier_id":"cashier-1","id":")" + id +
                                           R"(","opened_at":"2025-03-04T10:00:00.25Z",)"
                                           R"("opening_cash":"50.000","terminal_id":"T1"})"},
                           {"supermarket_id", "sm-test"},
                           {"source_location_id", "loc-main"},
                           {"source_server_type", "branch"},
                           {"attempts", 0},
                           {"synced_at", nullptr}}));
}

TEST_F(Sessions, OneOpenSessionPerCashier) {
  const std::string first = openSession(cashier());
  // T9 is not the terminal of the first session, so the conflict comes from the cashier and not
  // from the terminal.
  Response again = open(cashier(), "T9");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body_json(), json({{"error", "You already have an open session"},
                                     {"code", "SESSION_ALREADY_OPEN"},
                                     {"details", {{"session_id", first}}}}));

  // Another cashier may open on the same terminal; after closing, the first may open again.
  EXPECT_EQ(open(cashier("cashier-2"), "T1").status, 201);
  ASSERT_EQ(close(cashier(), first).status, 200);
  EXPECT_EQ(open(cashier(), "T1").status, 201);
  // One is cashier-2's session, the other the second session of the default cashier.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM pos_sessions WHERE status = 'open'"), 2);
  // Three successful opens and one close make four rows; the refused open queued nothing.
  EXPECT_EQ(count("sync_queue"), 4);
}

// Twelve requests share one cashier but name twelve terminals, so the limit per cashier has to
// hold while other opens are in progress. A check for an open session followed by a separate,
// unprotected insert could let two through.
TEST_F(Sessions, SimultaneousOpensByOneCashierCreateOneSession) {
  const std::string token = cashier();
  std::atomic<int> created{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // The rest is captured by reference and must outlive the joins below.
    threads.emplace_back([&, i] {
      Response r =
          server.post("/api/v1/pos/session/open",
                      {{"terminal_id", "T" + std::to_string(i)}, {"opening_cash", "1"}}, token);
      if (r.status == 201) ++created;
      if (r.status == 409) ++refused;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(created, 1);
  // 1 + 11 accounts for all twelve requests, so any other status, such as a 500, would leave one
  // of the two counts short.
  EXPECT_EQ(refused, 11);
  EXPECT_EQ(count("pos_sessions"), 1);
  EXPECT_EQ(count("sync_queue"), 1);
}

// A missing key, null, an empty string, a wrong type and unparsable text get the same answer,
// whose message depends on the route alone. Session "s" does not exist, yet its case expects 400
// and not 404: the body is checked before the session is looked up.
TEST_F(Sessions, BadBodiesAreRefused) {
  const struct {
    const char* body;
    const char* path;
    const char* message;
  } cases[] = {
      {"", "open", "terminal_id and opening_cash required"},
      {"not json", "open", "terminal_id and opening_cash required"},
      {"[]", "open", "terminal_id and opening_cash required"},
      {R"({"opening_cash": "50"})", "open", "terminal_id and opening_cash required"},
      {R"({"terminal_id": "T1", "opening_cash": ""})", "open",
       "terminal_id and opening_cash required"},
      {R"({"terminal_id": "T1", "opening_cash": 50})", "open",
       "terminal_id and opening_cash required"},
      {R"({"terminal_id": null, "opening_cash": "50"})", "open",
       "terminal_id and opening_cash required"},
      {R"({"closing_cash": "50"})", "close", "session_id and closing_cash required"},
      {R"({"session_id": "s", "closing_cash": 12.5})", "close",
       "session_id and closing_cash required"},
      {R"({"session_id": "", "closing_cash": "1"})", "close",
       "session_id and closing_cash required"},
  };
  const std::string token = cashier();
  for (const auto& c : cases) {
    server.clock.advance(1s);
    // The raw request call sends the text unchanged, which bodies such as "not json" need.
    Response r = server.request("POST", std::string("/api/v1/pos/session/") + c.path, c.body,
                                {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body_json(), json({{"error", c.message}, {"code", "INVALID_REQUEST"}})) << c.body;
  }
  EXPECT_EQ(count("pos_sessions"), 0);
  EXPECT_EQ(count("sync_queue"), 0);
}

// Expected cash is calculated and loses its trailing zeros: 50.000 plus no sales gives "50", and
// 49.5 - 50 gives "-0.5". The counted and opening amounts are returned as they were sent. Opening
// takes place at 10:00:01 and closing at 10:00:02, one second per call.
TEST_F(Sessions, CloseWithoutSalesGivesOpeningCashAsExpected) {
  const std::string id = openSession(cashier(), "50.000");
  Response closed = close(cashier(), id, "49.5");
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(closed.body_json(), json({{"id", id},
                                      {"status", "closed"},
                                      {"opening_cash", "50.000"},
                                      {"closing_cash", "49.5"},
                                      {"expected_cash", "50"},
                                      {"cash_difference", "-0.5"},
                                      {"closed_at", "2025-03-04T10:00:02Z"}}));
  EXPECT_EQ(server.rows("SELECT status, closed_at, closing_cash, expected_cash, cash_difference "
                        "FROM pos_sessions"),
            json::parse(R"([{"status": "closed", "closed_at": "2025-03-04 10:00:02 +0000 UTC",
              "closing_cash": "49.5", "expected_cash": "50", "cash_difference": "-0.5"}])"));
  json sync = syncRows();
  ASSERT_EQ(sync.size(), 2u);
  // The second row belongs to the close; the first is the INSERT queued by the opening.
  EXPECT_EQ(sync[1]["operation"], "UPDATE");
  EXPECT_EQ(sync[1]["record_id"], id);
  EXPECT_EQ(sync[1]["payload"], R"({"cash_difference":"-0.5","closing_cash":"49.5",)"
                                R"("expected_cash":"50","id":")" +
                                    id + R"(","status":"closed"})");
}

// Sales are matched by cashier, payment method, status and time, not by the session id they carry.
// The one sale that counts is the milk, so expected cash is 0.1 + 0.2. A single bread sale counted
// by mistake would add 3 and be plain to see.
TEST_F(Sessions, CloseCountsCompletedCashSalesOfTheCashierSinceOpening) {
  const std::string milk = addItem({.price = "0.2"});
  const std::string bread = addItem({.price = "3.000"});
  // A cash sale before the session and another cashier's sale are not counted.
  ASSERT_EQ(sell({{bread, 1}}, cashier()).status, 201);
  const std::string session = openSession(cashier(), "0.1");
  ASSERT_EQ(sell({{bread, 1}}, cashier("cashier-2")).status, 201);
  // Counted: a cash sale (any session id, as from another terminal).
  ASSERT_EQ(sell({{milk, 1}}, cashier(), "cash", "another-terminal-session").status, 201);
  // Not counted: a card sale, a "Cash" sale and a voided cash sale.
  ASSERT_EQ(sell({{bread, 1}}, cashier(), "card", session).status, 201);
  // The payment method is compared with case, so "Cash" is accepted as a sale but does not count
  // as cash.
  ASSERT_EQ(sell({{bread, 1}}, cashier(), "Cash", session).status, 201);
  Response voided = sell({{bread, 2}}, cashier(), "cash", session);
  ASSERT_EQ(voided.status, 201);
  ASSERT_EQ(pos("/api/v1/pos/transaction/" + voided.body_json()["id"].get<std::string>() + "/void",
                {{"void_reason", "mistake"}}, supervisor())
                .status,
            200);

  Response closed = close(cashier(), session, "0.3");
  ASSERT_EQ(closed.status, 200) << closed.body;
  // These are the exact results of double arithmetic: 0.1 + 0.2 is slightly above 0.3, so counting
  // 0.3 leaves a tiny negative difference. Rounding or decimal arithmetic in the handler would
  // change both strings.
  EXPECT_EQ(closed.body_json()["expected_cash"], "0.30000000000000004");
  EXPECT_EQ(closed.body_json()["cash_difference"], "-5.551115123125783e-17");
}

// Sale times are stored in whole seconds while the opening keeps its fraction. Comparing 10:00:00
// directly with an opening at 10:00:00.4 would drop a sale made at 10:00:00.9, so the opening's
// whole second has to count.
TEST_F(Sessions, SaleInTheSecondOfTheOpeningCounts) {
  const std::string item = addItem({.price = "2.5"});
  const std::string token = cashier();
  // 09:59:59.9, one tenth of a second before the opening's second: not counted.
  server.clock.set(defaultStartTime() - 100ms);
  ASSERT_EQ(server
                .post("/api/v1/pos/transaction",
                      {{"payment_method", "cash"},
                       {"session_id", "x"},
                       {"lines", {{{"item_id", item}, {"quantity", 1}}}}},
                      token)
                .status,
            201);
  // Direct posts keep the clock where it is set; the pos helper would move each call into the next
  // second.
  server.clock.set(defaultStartTime() + 400ms);
  Response opened = server.post("/api/v1/pos/session/open",
                                {{"terminal_id", "T1"}, {"opening_cash", "10"}}, token);
  ASSERT_EQ(opened.status, 201);
  const std::string session = opened.body_json()["id"];
  // Same second as the opening (10:00:00.9), stamped 10:00:00 by the store.
  server.clock.set(defaultStartTime() + 900ms);
  ASSERT_EQ(server
                .post("/api/v1/pos/transaction",
                      {{"payment_method", "cash"},
                       {"session_id", session},
                       {"lines", {{{"item_id", item}, {"quantity", 2}}}}},
                      token)
                .status,
            201);
  Response closed = server.post("/api/v1/pos/session/close",
                                {{"session_id", session}, {"closing_cash", "15"}}, token);
  ASSERT_EQ(closed.status, 200) << closed.body;
  // 10 + 2 x 2.5 = 15. Counting the early sale as well would give 17.5, and missing the later one
  // would give 10.
  EXPECT_EQ(closed.body_json()["expected_cash"], "15");
  EXPECT_EQ(closed.body_json()["cash_difference"], "0");
}

// Close checks that the session exists in this store, then that it is open, then that the caller
// owns it. The cases are built so that changing this order would change a reply.
TEST_F(Sessions, CloseRefusalsInTheirOrder) {
  const std::string mine = openSession(cashier());
  // Has the same cashier id as the caller but another store, so the store alone makes it a 404. It
  // is inserted directly and therefore queues nothing.
  exec(
      "INSERT INTO pos_sessions (id, supermarket_id, cashier_id, opened_at, opening_cash, status) "
      "VALUES ('other-store', 'sm-other', 'cashier-1', '2025-03-04 09:00:00 +0000 UTC', '1', "
      "'open')");
  const std::string closedOfOther = openSession(cashier("cashier-2"));
  ASSERT_EQ(close(cashier("cashier-2"), closedOfOther).status, 200);
  // Taken after the setup, which has already queued two opens and one close, so the last check
  // sees rows from the refused calls alone.
  const std::int64_t queued = count("sync_queue");

  const struct {
    std::string session;
    std::string token;
    int status;
    json body;
  } cases[] = {
      {"no-such-session", cashier(), 404, {{"error", "Session not found"}, {"code", "NOT_FOUND"}}},
      {"other-store", cashier(), 404, {{"error", "Session not found"}, {"code", "NOT_FOUND"}}},
      // Closed and of another cashier: the status is checked first.
      {closedOfOther,
       cashier(),
       409,
       {{"error", "Session is not open"}, {"code", "SESSION_NOT_OPEN"}}},
      {closedOfOther,
       cashier("cashier-2"),
       409,
       {{"error", "Session is not open"}, {"code", "SESSION_NOT_OPEN"}}},
      {mine,
       supervisor(),
       403,
       {{"error", "Session belongs to another cashier"}, {"code", "FORBIDDEN"}}},
      {mine,
       server.tokenFor("manager-1", "supermarket_manager"),
       403,
       {{"error", "Session belongs to another cashier"}, {"code", "FORBIDDEN"}}},
  };
  for (const auto& c : cases) {
    Response r = close(c.token, c.session);
    EXPECT_EQ(r.status, c.status) << c.session;
    EXPECT_EQ(r.body_json(), c.body) << c.session;
  }
  // This session was tried with a supervisor's and a manager's token; neither role may close it
  // for its cashier.
  EXPECT_EQ(text("SELECT status FROM pos_sessions WHERE id = ?", {mine}), "open");
  EXPECT_EQ(count("sync_queue"), queued);
}

}  // namespace
}  // namespace store::testing
