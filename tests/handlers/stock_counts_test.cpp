/*
 * Drives the stock count endpoints through a test server and checks replies, table rows, stock
 * levels, log lines and queued sync rows. Creating a count copies the stock of one location into
 * lines; entries fill in the counted quantities, close moves the count to pending_approval, and
 * then approve writes those quantities to the inventory while reject leaves it alone. The order
 * matters, since a step taken in the wrong status gets 409. Several checks read a table without a
 * WHERE clause and rely on the test having made just one count.
 */
#include <gtest/gtest.h>

#include "handlers/catalogue_fixture.h"

namespace store::testing {
namespace {

class StockCountsTest : public CatalogueTest {
 protected:
  Response create(const std::string& location, json extra = json::object()) {
    json body = {{"title", "March count"},
                 {"location_id", location},
                 {"count_type", "periodic"},
                 {"count_date", "2025-03-04"}};
    // Merged last, so a key in extra replaces the default of the same name: {"count_type":
    // "surprise"} overrides "periodic", while a new key such as "notes" is added.
    body.update(extra);
    return server.post("/api/v1/stock-counts", body, manager);
  }
  std::string createId(const std::string& location) {
    Response created = create(location);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a refused
    // create the test therefore goes on, and a reply object without an id gives an empty string.
    EXPECT_EQ(created.status, 201) << created.body;
    return created.body_json().value("id", "");
  }
  // Entries go in as the cashier unless a token is passed; an empty token means the cashier, not a
  // request without a login.
  Response enter(const std::string& id, json entries, const std::string& token = "") {
    return server.post("/api/v1/stock-counts/" + id + "/entries", {{"entries", entries}},
                       token.empty() ? cashier : token);
  }
  // The verb becomes the last part of the path: close, approve or reject. It is sent as the
  // manager, so a refusal seen through this helper comes from the count or the body and not from
  // the role.
  Response action(const std::string& id, const std::string& verb, json body = json::object()) {
    return server.patch("/api/v1/stock-counts/" + id + "/" + verb, body, manager);
  }
  std::string status(const std::string& id) {
    // std::get throws when the value is not text, so a missing or NULL status fails the test
    // instead of comparing as an empty string.
    return std::get<std::string>(
        server.scalar("SELECT status FROM stock_counts WHERE id = ?", {id}));
  }
};

TEST_F(StockCountsTest, CountMovesFromDraftToApprovedAndSetsStock) {
  std::string a = insertItem("A", "Apple");
  std::string b = insertItem("B", "Bread");
  std::string c = insertItem("C", "Cheese");
  setStock("loc-store", a, 10);
  setStock("loc-store", b, 4);
  // An item with zero stock still gets a line, which is why the create reply below says 3 lines.
  setStock("loc-store", c, 0);
  // The same item at a second location. Its 99 must still be there after the approval, which shows
  // that only the counted location is adjusted.
  setStock("loc-main", a, 99);

  Response created = create(
      "loc-store", {{"notes", "shelf 3"}, {"period_from", "2025-01-01"}, {"fiscal_year_id", "fy"}});
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = created.body_json()["id"];
  EXPECT_EQ(created.body_json(), (json{{"id", id}, {"lines", 3}, {"status", "draft"}}));
  // blind_mode was not sent, so 1 is the default, and a period_to left out is stored as NULL.
  EXPECT_EQ(server.rows("SELECT supermarket_id, title, count_type, count_date, period_from, "
                        "period_to, status, blind_mode, initiated_by, notes FROM stock_counts")[0],
            (json{{"supermarket_id", "sm-test"},
                  {"title", "March count"},
                  {"count_type", "periodic"},
                  {"count_date", "2025-03-04"},
                  {"period_from", "2025-01-01"},
                  {"period_to", nullptr},
                  {"status", "draft"},
                  {"blind_mode", 1},
                  {"initiated_by", managerId},
                  {"notes", "shelf 3"}}));

  // Stock moves after the count was made: approval overwrites it.
  setStock("loc-store", a, 12);

  Response got = server.get("/api/v1/stock-counts/" + id, cashier);
  ASSERT_EQ(got.status, 200);
  json count = got.body_json();
  EXPECT_EQ(count["title"], "March count");
  ASSERT_EQ(count["lines"].size(), 3u);
  std::map<std::string, json> lines;
  // Keyed by item so that the checks don't depend on the order in which the lines are returned.
  for (const json& line : count["lines"]) lines[line["item_id"]] = line;
  // Still 10 although the stock is now 12: the line keeps the quantity from the time of creation.
  // A line not yet counted has a null quantity, which is different from a count of 0.
  EXPECT_EQ(lines[a]["system_quantity"], 10.0);
  EXPECT_EQ(lines[a]["counted_quantity"], nullptr);
  EXPECT_EQ(lines[a]["location_id"], "loc-store");
  EXPECT_EQ(lines[a]["name_en"], "Apple");
  EXPECT_EQ(lines[a]["name_ar"], "ar Apple");
  EXPECT_EQ(lines[a]["internal_code"], "A");
  EXPECT_EQ(lines[b]["system_quantity"], 4.0);

  // Only the first entry matches a line. An item outside the count and an entry without item_id
  // are skipped and not refused, so the reply is 200 with entries_updated 1.
  Response first = enter(id, {{{"item_id", a}, {"counted_quantity", 8}},
                              {{"item_id", "not-in-count"}, {"counted_quantity", 1}},
                              {{"counted_quantity", 1}}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body_json(), (json{{"entries_updated", 1}, {"id", id}}));
  EXPECT_EQ(status(id), "in_progress");
  // The variance is counted minus system quantity, taken from the stored line: 8 - 10 = -2, not 8
  // - 12 = -4 from the current stock.
  EXPECT_EQ(server.rows("SELECT counted_quantity, variance, counted_by, counted_at "
                        "FROM stock_count_lines WHERE item_id = ?",
                        {a})[0],
            (json{{"counted_quantity", 8.0},
                  {"variance", -2.0},
                  {"counted_by", "user-cashier"},
                  {"counted_at", "2025-03-04 10:00:00"}}));

  // Apple is counted, Bread and Cheese are not, hence 2 lines. The refusal leaves the count open,
  // so the entries that follow are still accepted.
  Response incomplete = action(id, "close");
  EXPECT_EQ(incomplete.status, 409);
  EXPECT_EQ(incomplete.body,
            R"({"error":"2 lines have not been counted yet","code":"INCOMPLETE_COUNT"})");

  // A later entry for the same item overwrites the earlier one; 5.0 is a whole number.
  ASSERT_EQ(enter(id, {{{"item_id", b}, {"counted_quantity", 5.0}},
                       {{"item_id", c}, {"counted_quantity", 3}},
                       {{"item_id", c}, {"counted_quantity", 0}}})
                .status,
            200);
  // 5 counted against a system quantity of 4 gives a variance of 1.
  EXPECT_EQ(server.scalar("SELECT variance FROM stock_count_lines WHERE item_id = ?", {b}),
            db::Value(1.0));
  // The 3 sent first is replaced by 0 within the same request. The line counts as done with 0, so
  // the close below is no longer refused as incomplete.
  EXPECT_EQ(server.scalar("SELECT counted_quantity FROM stock_count_lines WHERE item_id = ?", {c}),
            db::Value(0.0));

  // All lines are counted by now, but the status is still in_progress: approval needs the close
  // first.
  Response approveEarly = action(id, "approve");
  EXPECT_EQ(approveEarly.status, 409);
  EXPECT_EQ(
      approveEarly.body,
      R"({"error":"Stock count must be pending_approval to approve","code":"INVALID_STATUS"})");

  Response closed = action(id, "close");
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(closed.body_json(), (json{{"id", id}, {"status", "pending_approval"}}));

  Response late = enter(id, {{{"item_id", a}, {"counted_quantity", 1}}});
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.body,
            R"({"error":"Stock count is not open for counting","code":"INVALID_STATUS"})");
  EXPECT_EQ(action(id, "close").body,
            R"({"error":"Stock count is not open","code":"INVALID_STATUS"})");

  // Moves the time from 10:00:00 to 10:05:00, so that the approval times can be told apart from
  // those of creation and counting.
  server.clock.advance(std::chrono::minutes(5));
  Response approved = action(id, "approve");
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(approved.body_json(), (json{{"id", id}, {"status", "approved"}}));
  // Approval writes the counted quantity itself. Adding the variance to the current stock would
  // give 12 - 2 = 10 instead of 8.
  EXPECT_EQ(stock("loc-store", a), db::Value(8L));
  EXPECT_EQ(stock("loc-store", b), db::Value(5L));
  EXPECT_EQ(stock("loc-store", c), db::Value(0L));
  EXPECT_EQ(stock("loc-main", a), db::Value(99L));
  EXPECT_EQ(server.scalar("SELECT last_updated_at FROM inventory WHERE location_id = 'loc-store' "
                          "AND item_id = ?",
                          {a}),
            db::Value("2025-03-04 10:05:00"));
  EXPECT_EQ(server.rows("SELECT status, approved_by, approved_at, updated_at FROM stock_counts")[0],
            (json{{"status", "approved"},
                  {"approved_by", managerId},
                  {"approved_at", "2025-03-04 10:05:00"},
                  {"updated_at", "2025-03-04 10:05:00"}}));

  // Approving twice changes nothing more.
  setStock("loc-store", a, 20);
  // Stock was set to 20 just before, so a second adjustment would show up as a fall back to 8.
  Response again = action(id, "approve");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(stock("loc-store", a), db::Value(20L));
  EXPECT_EQ(enter(id, {{{"item_id", a}, {"counted_quantity", 1}}}).status, 409);
  // The reason is filled in on purpose: without it the reply would be 400 and would say nothing
  // about the status of the count.
  EXPECT_EQ(action(id, "reject", {{"rejection_reason", "x"}}).status, 409);

  std::vector<std::string> payloads;
  // Five changes succeeded and five rows are expected. The refused close, approve, entry and
  // reject calls above must leave no row behind.
  for (const json& row : syncRows()) {
    EXPECT_EQ(row["table_name"], "stock_counts");
    EXPECT_EQ(row["record_id"], id);
    payloads.push_back(row["operation"].get<std::string>() + " " +
                       row["payload"].get<std::string>());
  }
  const std::string idKey = "\"id\":\"" + id + "\"";
  // Payload keys are in alphabetical order, so "action" stands before "id" and "id" before
  // "status". The strings are compared exactly, so a new key in a payload has to be added here
  // too.
  EXPECT_EQ(payloads, (std::vector<std::string>{
                          "INSERT {" + idKey + "}",
                          "UPDATE {\"action\":\"entries_submitted\"," + idKey + "}",
                          "UPDATE {\"action\":\"entries_submitted\"," + idKey + "}",
                          "UPDATE {" + idKey + ",\"status\":\"pending_approval\"}",
                          "UPDATE {" + idKey + ",\"status\":\"approved\"}",
                      }));
}

TEST_F(StockCountsTest, LinesCarryTheBarcodesOfThisStore) {
  std::string tea = createItem("TEA", "Tea", {{"sku", "6281000000011"}});
  std::string salt = createItem("SALT", "Salt");
  // Tea gets a second, non-primary code in this store. The code for Salt belongs to sm-other and
  // must not appear on its line.
  exec(
      "INSERT INTO supermarket_skus (id, supermarket_id, item_id, sku, is_primary, created_at) "
      "VALUES ('s-2', 'sm-test', ?, 'TEA-BOX', 0, '2030-01-01'), "
      "('s-3', 'sm-other', ?, 'ELSEWHERE', 1, '2030-01-01')",
      {tea, salt});
  std::string id = createId("loc-main");
  json count = server.get("/api/v1/stock-counts/" + id, cashier).body_json();
  std::map<std::string, json> codes;
  for (const json& line : count["lines"]) codes[line["item_id"]] = line["barcodes"];
  EXPECT_EQ(codes[tea], (json{"6281000000011", "TEA-BOX"}));
  // An item without a code in this store gets an empty array, not null.
  EXPECT_EQ(codes[salt], json::array());
}

TEST_F(StockCountsTest, LocationWithoutStockGivesAnEmptyCountThatClosesAtOnce) {
  Response created = create("loc-empty", {{"count_type", "surprise"}});
  ASSERT_EQ(created.status, 201);
  std::string id = created.body_json()["id"];
  EXPECT_EQ(created.body_json()["lines"], 0);
  EXPECT_EQ(server.get("/api/v1/stock-counts/" + id, cashier).body_json()["lines"], json::array());
  // With no lines there is nothing left uncounted, so the count goes from draft straight to
  // pending_approval without passing through in_progress.
  EXPECT_EQ(action(id, "close").status, 200);
  EXPECT_EQ(action(id, "approve").status, 200);
  EXPECT_EQ(status(id), "approved");
}

TEST_F(StockCountsTest, FractionalOrMalformedEntriesChangeNothing) {
  std::string a = insertItem("A", "Apple");
  setStock("loc-main", a, 10);
  std::string id = createId("loc-main");
  // ITEM stands for the real item id, put in below. The second body starts with a valid 7, which
  // must not be stored because the 0.1 after it spoils the whole request. 1e300 has no fractional
  // part but is far beyond any integer type, and "8" is text and not a number.
  const std::string bodies[] = {
      R"({"entries":[{"item_id":"ITEM","counted_quantity":2.5}]})",
      R"({"entries":[{"item_id":"ITEM","counted_quantity":7},{"item_id":"ITEM","counted_quantity":0.1}]})",
      R"({"entries":[{"item_id":"ITEM","counted_quantity":1e300}]})",
      R"({"entries":[{"item_id":"ITEM","counted_quantity":"8"}]})",
      R"({"entries":[{"item_id":7,"counted_quantity":8}]})",
      R"({"entries":["ITEM"]})",
      R"({"entries":[]})",
      R"({"entries":{}})",
      R"({})",
      "",
  };
  // Taken by value because the text is changed. Each replace handles one ITEM, and the second body
  // contains two.
  for (std::string body : bodies) {
    if (auto at = body.find("ITEM"); at != std::string::npos) body.replace(at, 4, a);
    if (auto at = body.find("ITEM"); at != std::string::npos) body.replace(at, 4, a);
    // Sent as raw text with its own header, since an empty body can't be expressed as a JSON
    // value.
    Response refused = server.request("POST", "/api/v1/stock-counts/" + id + "/entries", body,
                                      {{"Authorization", "Bearer " + cashier}});
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body, R"({"error":"Invalid request body","code":"INVALID_REQUEST"})") << body;
  }
  EXPECT_EQ(status(id), "draft");
  // Even the valid 7 of the second body left no trace: the only line is still uncounted and the
  // status is still draft.
  EXPECT_EQ(server.scalar("SELECT counted_quantity FROM stock_count_lines"), db::Value(nullptr));
  // The one row comes from creating the count; refused entries queue nothing.
  EXPECT_EQ(countRows("sync_queue"), 1);
}

TEST_F(StockCountsTest, CreateRefusals) {
  // Each body breaks a single rule, so the reply can be tied to it. "Annual" shows that the type
  // is matched with regard to case. A wrong type has its own code, while missing, empty or wrongly
  // typed fields share INVALID_REQUEST.
  const struct {
    std::string body;
    const char* reply;
  } cases[] = {
      {R"({"title":"t","location_id":"l","count_type":"weekly","count_date":"d"})",
       R"({"error":"count_type must be 'annual', 'periodic', or 'surprise'","code":"INVALID_COUNT_TYPE"})"},
      {R"({"title":"t","location_id":"l","count_type":"Annual","count_date":"d"})",
       R"({"error":"count_type must be 'annual', 'periodic', or 'surprise'","code":"INVALID_COUNT_TYPE"})"},
      {R"({"location_id":"l","count_type":"annual","count_date":"d"})",
       R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
      {R"({"title":"t","location_id":"","count_type":"annual","count_date":"d"})",
       R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
      {R"({"title":"t","location_id":"l","count_type":"annual"})",
       R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
      {R"({"title":"t","location_id":"l","count_type":"annual","count_date":"d","notes":1})",
       R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
  };
  for (const auto& c : cases) {
    Response refused = server.request("POST", "/api/v1/stock-counts", c.body,
                                      {{"Authorization", "Bearer " + manager}});
    EXPECT_EQ(refused.status, 400) << c.body;
    EXPECT_EQ(refused.body, c.reply) << c.body;
  }
  EXPECT_EQ(countRows("stock_counts"), 0);
}

TEST_F(StockCountsTest, FailedLineInsertRollsBackTheCount) {
  std::string a = insertItem("A", "Apple");
  std::string b = insertItem("B", "Bread");
  setStock("loc-main", a, 1);
  setStock("loc-main", b, 2);
  // Only the line for Bread fails, so the count row and a line for Apple may already have been
  // written and must be undone.
  failOn("INSERT", "stock_count_lines", "NEW.item_id = '" + b + "'");
  Response failed = create("loc-main");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"Failed to create stock count line","code":"DB_ERROR"})");
  // Row counts can't be negative, so a sum of 0 proves that all three tables are empty.
  EXPECT_EQ(countRows("stock_counts") + countRows("stock_count_lines") + countRows("sync_queue"),
            0);
  bool found = false;
  for (const json& line : server.logLines()) {
    if (line.value("msg", "") == "insert stock count line failed") {
      found = true;
      // The reply doesn't tell which item failed; the log line has to.
      EXPECT_EQ(line["item_id"], b);
    }
  }
  EXPECT_TRUE(found);

  clearFailures();
  // Now the count row itself is refused, before any line matters, and the reply names the count
  // and not the line.
  failOn("INSERT", "stock_counts");
  EXPECT_EQ(create("loc-main").body,
            R"({"error":"Failed to create stock count","code":"DB_ERROR"})");
  EXPECT_TRUE(logged("create stock count failed"));
}

TEST_F(StockCountsTest, FailedAdjustmentRollsBackTheApproval) {
  std::string a = insertItem("A", "Apple");
  std::string b = insertItem("B", "Bread");
  setStock("loc-main", a, 5);
  setStock("loc-main", b, 5);
  std::string id = createId("loc-main");
  ASSERT_EQ(enter(id, {{{"item_id", a}, {"counted_quantity", 1}},
                       {{"item_id", b}, {"counted_quantity", 2}}})
                .status,
            200);
  ASSERT_EQ(action(id, "close").status, 200);

  // Bread fails while Apple is free to succeed, so stock of 5 for both afterwards shows that the
  // adjustments are undone together.
  failOn("UPDATE", "inventory", "NEW.item_id = '" + b + "'");
  Response failed = action(id, "approve");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"Failed to adjust inventory","code":"DB_ERROR"})");
  EXPECT_TRUE(logged("inventory adjustment failed"));
  EXPECT_EQ(stock("loc-main", a), db::Value(5L));
  EXPECT_EQ(stock("loc-main", b), db::Value(5L));
  EXPECT_EQ(status(id), "pending_approval");
  // Creation, entries and close queued one row each. The failed approval adds none.
  EXPECT_EQ(countRows("sync_queue"), 3);

  clearFailures();
  // The failed attempt left the count in pending_approval, so the same call works once the cause
  // is gone.
  EXPECT_EQ(action(id, "approve").status, 200);
  EXPECT_EQ(stock("loc-main", a), db::Value(1L));
  EXPECT_EQ(stock("loc-main", b), db::Value(2L));
}

TEST_F(StockCountsTest, RejectKeepsStock) {
  std::string a = insertItem("A", "Apple");
  setStock("loc-main", a, 5);
  std::string id = createId("loc-main");

  // The reason is checked before the count is looked up.
  for (const std::string& target : {id, std::string("missing")}) {
    Response noReason = action(target, "reject");
    EXPECT_EQ(noReason.status, 400);
    EXPECT_EQ(noReason.body,
              R"({"error":"rejection_reason is required","code":"INVALID_REQUEST"})");
    // An empty reason is refused just like a missing one.
    EXPECT_EQ(action(target, "reject", {{"rejection_reason", ""}}).status, 400);
  }
  // With a reason given, the request gets as far as the status check and fails there, because the
  // count is still a draft.
  Response tooEarly = action(id, "reject", {{"rejection_reason", "recount"}});
  EXPECT_EQ(tooEarly.status, 409);
  EXPECT_EQ(
      tooEarly.body,
      R"({"error":"Stock count must be pending_approval to reject","code":"INVALID_STATUS"})");

  ASSERT_EQ(enter(id, {{{"item_id", a}, {"counted_quantity", 1}}}).status, 200);
  ASSERT_EQ(action(id, "close").status, 200);
  Response rejected = action(id, "reject", {{"rejection_reason", "recount aisle 3"}});
  ASSERT_EQ(rejected.status, 200);
  EXPECT_EQ(rejected.body_json(), (json{{"id", id}, {"status", "rejected"}}));
  EXPECT_EQ(server.scalar("SELECT rejection_reason FROM stock_counts"),
            db::Value("recount aisle 3"));
  EXPECT_EQ(stock("loc-main", a), db::Value(5L));
  // Rejected is a final state here: the count can be neither approved nor reopened by new entries.
  EXPECT_EQ(action(id, "approve").status, 409);
  EXPECT_EQ(enter(id, {{{"item_id", a}, {"counted_quantity", 1}}}).status, 409);
  EXPECT_EQ(syncRows().back()["payload"], "{\"id\":\"" + id + "\",\"status\":\"rejected\"}");
}

TEST_F(StockCountsTest, UnknownCountAndRoles) {
  const char* const notFound = R"({"error":"Stock count not found","code":"NOT_FOUND"})";
  EXPECT_EQ(server.get("/api/v1/stock-counts/missing", cashier).body, notFound);
  // The entry is well formed, as is the reason for reject below, so the reply is about the missing
  // count and not about the body.
  EXPECT_EQ(enter("missing", {{{"item_id", "a"}, {"counted_quantity", 1}}}).body, notFound);
  EXPECT_EQ(action("missing", "close").body, notFound);
  EXPECT_EQ(action("missing", "approve").body, notFound);
  EXPECT_EQ(action("missing", "reject", {{"rejection_reason", "r"}}).body, notFound);

  // A count of another store is not found either.
  exec(
      "INSERT INTO stock_counts (id, supermarket_id, title, count_type, status) VALUES "
      "('theirs', 'sm-other', 't', 'annual', 'pending_approval')");
  // The row is already pending_approval, so its status would allow the approval. Only the store it
  // belongs to stands in the way.
  EXPECT_EQ(action("theirs", "approve").status, 404);
  EXPECT_EQ(server.get("/api/v1/stock-counts/theirs", cashier).status, 404);

  std::string id = createId("loc-main");
  // The count is a draft, for which the manager would get 409 on approve and reject. The 403 shows
  // that the role is checked before the status.
  for (const char* verb : {"close", "approve", "reject"}) {
    EXPECT_EQ(server
                  .patch("/api/v1/stock-counts/" + id + "/" + verb, {{"rejection_reason", "r"}},
                         purchases)
                  .status,
              403)
        << verb;
  }
  EXPECT_EQ(
      server
          .post(
              "/api/v1/stock-counts",
              {{"title", "t"}, {"location_id", "l"}, {"count_type", "annual"}, {"count_date", "d"}},
              supervisor)
          .status,
      403);
  // A supervisor may not create a count but may enter quantities. The count has no lines, and the
  // unknown item is skipped without an error.
  EXPECT_EQ(enter(id, {{{"item_id", "x"}, {"counted_quantity", 1}}}, supervisor).status, 200);
}

TEST_F(StockCountsTest, ListNewestFirstWithTotal) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(createId("loc-main"));
    // Gives each count its own created_at, as the times are stored in whole seconds and equal ones
    // would leave the order open. The third is made at 10:00:02.
    server.clock.advance(std::chrono::seconds(1));
  }
  exec(
      "INSERT INTO stock_counts (id, supermarket_id, title, count_type) VALUES "
      "('theirs', 'sm-other', 't', 'annual')");
  json all = server.get("/api/v1/stock-counts", cashier).body_json();
  EXPECT_EQ(all["total"], 3);
  ASSERT_EQ(all["data"].size(), 3u);
  EXPECT_EQ(all["data"][0]["id"], ids[2]);
  EXPECT_EQ(all["data"][2]["id"], ids[0]);
  EXPECT_EQ(all["data"][0]["created_at"], "2025-03-04 10:00:02");
  // Three counts at two per page leave the oldest alone on page 2. The total still covers all
  // pages, and the row of sm-other is in neither.
  json second = server.get("/api/v1/stock-counts?limit=2&page=2", cashier).body_json();
  EXPECT_EQ(second["total"], 3);
  ASSERT_EQ(second["data"].size(), 1u);
  EXPECT_EQ(second["data"][0]["id"], ids[0]);
}

}  // namespace
}  // namespace store::testing
