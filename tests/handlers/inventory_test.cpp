/*
 * Exercises the stock list, transfers between locations and the recording of opening stock,
 * checking replies against the tables behind them. A transfer lowers the source, raises the
 * destination and stores a header with its lines, all in one unit that a failure undoes. Opening
 * stock is kept in its own table and does not touch the quantities on hand. Failures are forced
 * per table and item, and must be cleared before the next request that should succeed.
 */
#include <gtest/gtest.h>

#include "handlers/catalogue_fixture.h"

namespace store::testing {
namespace {

using InventoryTest = CatalogueTest;

// Collects ids in reply order, keeping repeats, so comparing the result checks sorting as well as
// content: an item held at two locations appears twice.
std::vector<std::string> itemIds(const json& reply) {
  std::vector<std::string> ids;
  for (const json& row : reply["data"]) ids.push_back(row["item_id"]);
  return ids;
}

// Leaving location_id out and sending it empty mean different things: the first lists loc-main,
// the second every location of the store.
TEST_F(InventoryTest, ListChoosesLocationsByParameter) {
  std::string apple = insertItem("A", "Apple");
  std::string bread = insertItem("B", "Bread");
  setStock("loc-main", apple, 20);
  setStock("loc-store", bread, 30);
  setStock("loc-store", apple, 40);
  // This row shares the location and item with a real one but belongs to another supermarket. If
  // the list did not filter by supermarket, the first case would return apples twice.
  exec(
      "INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand) "
      "VALUES ('other-store', 'sm-other', 'loc-main', ?, 1)",
      {apple});

  // An unknown location gives an empty list, not an error. In the last case the full list is
  // apple, apple, bread, so page 3 with one row per page holds just the bread.
  const struct {
    std::string query;
    std::vector<std::string> items;
  } cases[] = {
      {"", {apple}},
      {"?location_id=", {apple, apple, bread}},
      {"?location_id=loc-store", {apple, bread}},
      {"?location_id=loc-none", {}},
      {"?location_id=&limit=1&page=3", {bread}},
  };
  for (const auto& c : cases) {
    Response listed = server.get("/api/v1/inventory" + c.query, cashier);
    ASSERT_EQ(listed.status, 200) << c.query;
    json reply = listed.body_json();
    EXPECT_EQ(itemIds(reply), c.items) << c.query;
    // The total counts matching rows before paging, so the paged query reports 3 although it lists
    // one. The prefix with the ampersand matches that query alone; for the others the total equals
    // the rows listed.
    EXPECT_EQ(reply["total"], c.query.starts_with("?location_id=&") ? 3 : c.items.size())
        << c.query;
  }

  json row = server.get("/api/v1/inventory", cashier).body_json()["data"][0];
  EXPECT_EQ(row["location_id"], "loc-main");
  EXPECT_EQ(row["quantity_on_hand"], 20);
  EXPECT_EQ(row["quantity_sold"], 0);
  EXPECT_EQ(row["name_en"], "Apple");
  EXPECT_EQ(row["name_ar"], "ar Apple");
  EXPECT_EQ(row["internal_code"], "A");
  EXPECT_EQ(row["selling_price"], "2.500");
  EXPECT_EQ(row["unit_type"], "piece");
  EXPECT_EQ(row["low_stock_threshold"], 10);
  EXPECT_TRUE(row.contains("last_updated_at"));
  EXPECT_TRUE(row.contains("id"));
}

// Missing related rows are treated differently: without store settings an item is listed with
// nulls, but without an item row it is dropped from the list.
TEST_F(InventoryTest, ItemWithoutStoreSettingsOrWithoutItemRow) {
  // Only the items row is written, so price, unit and threshold have nothing to come from and must
  // be null.
  exec(
      "INSERT INTO items (id, internal_code, name_en, name_ar) VALUES ('plain', 'P', 'Plain', "
      "'x')");
  setStock("loc-main", "plain", 50);
  setStock("loc-main", "ghost", 1);  // no item row: counted, not listed
  Response listed = server.get("/api/v1/inventory", cashier);
  json reply = listed.body_json();
  ASSERT_EQ(reply["data"].size(), 1u);
  EXPECT_EQ(reply["data"][0]["selling_price"], nullptr);
  EXPECT_EQ(reply["data"][0]["unit_type"], nullptr);
  EXPECT_EQ(reply["data"][0]["low_stock_threshold"], nullptr);
  // The total includes the ghost row, so it can exceed the number of rows a client is able to page
  // through.
  EXPECT_EQ(reply["total"], 2);
}

// An item is low when its quantity is at or below its threshold, and 10 stands in when the
// threshold is null or the settings are absent. A threshold of 0 is a real value: 0 on hand is
// listed and 1 is not.
TEST_F(InventoryTest, LowStockUsesThresholdOrTen) {
  // storeSettings separates the two ways of having no threshold, a settings row holding null and
  // no settings row, which must give the same result.
  const struct {
    const char* name;
    std::optional<std::int64_t> threshold;  // nullopt: no store settings at all
    bool storeSettings;
    std::int64_t onHand;
    bool listed;
  } cases[] = {
      {"no settings at 10", std::nullopt, false, 10, true},
      {"no settings at 11", std::nullopt, false, 11, false},
      {"null threshold at 10", std::nullopt, true, 10, true},
      {"null threshold at 11", std::nullopt, true, 11, false},
      {"threshold 5 at 5", 5, true, 5, true},
      {"threshold 5 at 6", 5, true, 6, false},
      {"threshold 0 at 0", 0, true, 0, true},
      {"threshold 0 at 1", 0, true, 1, false},
      {"threshold 20 at 15", 20, true, 15, true},
      {"below zero", 5, true, -3, true},
  };
  std::vector<std::string> expected;
  int n = 0;
  for (const auto& c : cases) {
    // A running number keeps the internal codes distinct: L1, L2 and so on.
    std::string code = "L" + std::to_string(++n);
    std::string id;
    // insertItem also writes the store settings, so the case without them has to insert the bare
    // item itself.
    if (c.storeSettings) {
      id = insertItem(code, c.name, c.threshold);
    } else {
      id = NewUUID();
      exec("INSERT INTO items (id, internal_code, name_en, name_ar) VALUES (?, ?, ?, 'x')",
           {id, code, c.name});
    }
    setStock("loc-main", id, c.onHand);
    if (c.listed) expected.push_back(c.name);
  }
  // The reply is ordered by English name, so the expected names are sorted to match; the case
  // names double as item names, which makes a mismatch readable.
  std::sort(expected.begin(), expected.end());

  json reply = server.get("/api/v1/inventory?low_stock=true", cashier).body_json();
  std::vector<std::string> names;
  for (const json& row : reply["data"]) names.push_back(row["name_en"]);
  EXPECT_EQ(names, expected);
  // Six of the ten cases are low, and the total must follow the filter instead of counting the
  // whole stock.
  EXPECT_EQ(reply["total"], expected.size());

  // The filter applies for the exact text true. Other spellings are ignored without an error, so
  // all ten rows come back.
  for (const char* notExactly : {"?low_stock=TRUE", "?low_stock=1", "?low_stock=", ""}) {
    EXPECT_EQ(
        server.get(std::string("/api/v1/inventory") + notExactly, cashier).body_json()["total"],
        std::size(cases))
        << notExactly;
  }
}

// A transfer is not limited by what the source holds, and a destination row is created when there
// is none.
TEST_F(InventoryTest, TransferMayGoBelowZeroAndCreatesDestination) {
  std::string rice = insertItem("R", "Rice");
  std::string oil = insertItem("O", "Oil");
  // Rice starts with 3 and 4 are sent, forcing a negative source. Oil already has a row at the
  // branch, so it covers adding to stock, while rice covers creating the row.
  setStock("loc-main", rice, 3);
  setStock("loc-main", oil, 10);
  setStock("loc-branch", oil, 2);

  // Oil appears twice, the second time without a quantity. That line counts as 0: it moves nothing
  // but is still accepted and stored.
  Response moved = server.post("/api/v1/inventory/transfer",
                               {{"from_location_id", "loc-main"},
                                {"to_location_id", "loc-branch"},
                                {"transfer_date", "2025-03-04"},
                                {"notes", "weekly"},
                                {"lines",
                                 {{{"item_id", rice}, {"quantity", 4}},
                                  {{"item_id", oil}, {"quantity", 5}},
                                  {{"item_id", oil}}}}},
                               purchases);
  ASSERT_EQ(moved.status, 201) << moved.body;
  json reply = moved.body_json();
  std::string id = reply["id"];
  // There is no draft stage: the transfer is dispatched as soon as it is created.
  EXPECT_EQ(reply, (json{{"id", id}, {"status", "dispatched"}}));

  // Rice goes from 3 to -1 and arrives as 4; oil goes from 10 to 5 and from 2 to 7.
  EXPECT_EQ(stock("loc-main", rice), db::Value(-1L));
  EXPECT_EQ(stock("loc-branch", rice), db::Value(4L));
  EXPECT_EQ(stock("loc-main", oil), db::Value(5L));
  EXPECT_EQ(stock("loc-branch", oil), db::Value(7L));

  // The sender is recorded both as creator and as dispatcher, at the time of the request.
  EXPECT_EQ(server.rows("SELECT supermarket_id, from_location_id, to_location_id, status, "
                        "transfer_date, notes, dispatched_by, dispatched_at, created_by "
                        "FROM stock_transfers WHERE id = ?",
                        {id})[0],
            (json{{"supermarket_id", "sm-test"},
                  {"from_location_id", "loc-main"},
                  {"to_location_id", "loc-branch"},
                  {"status", "dispatched"},
                  {"transfer_date", "2025-03-04"},
                  {"notes", "weekly"},
                  {"dispatched_by", "user-purchases"},
                  {"dispatched_at", "2025-03-04 10:00:00"},
                  {"created_by", "user-purchases"}}));
  // Sorting by rowid returns the lines in insertion order, which must follow the request. Repeated
  // items stay as separate lines, and the dispatched quantity equals the requested one.
  EXPECT_EQ(server.rows("SELECT item_id, quantity_requested, quantity_dispatched "
                        "FROM stock_transfer_lines WHERE transfer_id = ? ORDER BY rowid",
                        {id}),
            (json{{{"item_id", rice}, {"quantity_requested", 4}, {"quantity_dispatched", 4}},
                  {{"item_id", oil}, {"quantity_requested", 5}, {"quantity_dispatched", 5}},
                  {{"item_id", oil}, {"quantity_requested", 0}, {"quantity_dispatched", 0}}}));
  // One queue row stands for the whole transfer; the lines and the stock changes are not queued
  // separately.
  EXPECT_EQ(syncRows(), (json{{{"table_name", "stock_transfers"},
                               {"record_id", id},
                               {"operation", "INSERT"},
                               {"payload", "{\"id\":\"" + id + "\"}"}}}));
}

// Pins down unusual transfers that are accepted, not refused. The steps share one item, so each
// expected quantity starts from the previous result.
TEST_F(InventoryTest, TransferWithoutSourceRowOrToTheSameLocation) {
  std::string tea = insertItem("T", "Tea");
  setStock("loc-main", tea, 6);
  // The date is sent as the letter d and still gets a 201, so its format is not checked.
  auto transfer = [&](const std::string& from, const std::string& to, std::int64_t quantity) {
    return server.post("/api/v1/inventory/transfer",
                       {{"from_location_id", from},
                        {"to_location_id", to},
                        {"transfer_date", "d"},
                        {"lines", {{{"item_id", tea}, {"quantity", quantity}}}}},
                       manager);
  };
  // Main rises from 6 to 8 although the source has no row. No negative row is created there, so
  // the added units are not balanced by a deduction.
  EXPECT_EQ(transfer("loc-nowhere", "loc-main", 2).status, 201);
  EXPECT_EQ(stock("loc-main", tea), db::Value(8L));
  EXPECT_EQ(stock("loc-nowhere", tea), db::Value(nullptr));
  // Taking 5 from a location and adding 5 back to it leaves 8.
  EXPECT_EQ(transfer("loc-main", "loc-main", 5).status, 201);
  EXPECT_EQ(stock("loc-main", tea), db::Value(8L));
  // A negative quantity runs the transfer backwards: main gains 3 and reaches 11, while loc-b gets
  // a new row at -3.
  EXPECT_EQ(transfer("loc-main", "loc-b", -3).status, 201);
  EXPECT_EQ(stock("loc-main", tea), db::Value(11L));
  EXPECT_EQ(stock("loc-b", tea), db::Value(-3L));
}

// Each body breaks a valid request in one way, and all must be refused with the same reply before
// anything is stored.
TEST_F(InventoryTest, TransferRefusesBadBodiesWithoutWriting) {
  std::string tea = insertItem("T", "Tea");
  setStock("loc-main", tea, 6);
  const json valid = {{"from_location_id", "loc-main"},
                      {"to_location_id", "loc-b"},
                      {"transfer_date", "2025-03-04"},
                      {"lines", {{{"item_id", tea}, {"quantity", 1}}}}};
  // Returns the valid body with one key replaced, or removed when the value is the discarded
  // marker. The copy keeps one case from affecting the next.
  auto with = [&](const char* key, json value) {
    json body = valid;
    if (value.is_discarded()) {
      body.erase(key);
    } else {
      body[key] = value;
    }
    return body.dump();
  };
  // A discarded value serves as the marker because null would be a legitimate value to send.
  const json absent = json(json::value_t::discarded);
  // Quantities must be whole JSON numbers, so both 1.5 and a quoted 1 fail. The case with a stray
  // 7 after a good line shows that one bad entry refuses the whole request.
  const std::string bodies[] = {
      with("from_location_id", absent),
      with("to_location_id", ""),
      with("transfer_date", absent),
      with("lines", absent),
      with("lines", json::array()),
      with("lines", "tea"),
      with("lines", {{{"quantity", 1}}}),
      with("lines", {{{"item_id", ""}, {"quantity", 1}}}),
      with("lines", {{{"item_id", tea}, {"quantity", 1.5}}}),
      with("lines", {{{"item_id", tea}, {"quantity", "1"}}}),
      with("lines", {{{"item_id", tea}, {"quantity", 1}}, 7}),
      with("notes", 3),
      "{",
  };
  for (const std::string& body : bodies) {
    // The text is sent as it stands, with the header built by hand, because the lone brace is not
    // valid JSON and could not be passed as a json value.
    Response refused = server.request("POST", "/api/v1/inventory/transfer", body,
                                      {{"Authorization", "Bearer " + manager}});
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body, kInvalidBody) << body;
  }
  EXPECT_EQ(countRows("stock_transfers"), 0);
  // The one row left is the tea set up at the start, so no destination row was created.
  EXPECT_EQ(countRows("inventory"), 1);
  EXPECT_EQ(stock("loc-main", tea), db::Value(6L));
  EXPECT_EQ(countRows("sync_queue"), 0);
}

// Whichever write fails, the caller gets that step's own message and the database returns to its
// state before the request.
TEST_F(InventoryTest, FailingLineRollsBackTheWholeTransfer) {
  std::string a = insertItem("A", "A");
  std::string b = insertItem("B", "B");
  setStock("loc-main", a, 10);
  setStock("loc-main", b, 10);
  // An update on inventory hits the deduction, since the source rows exist. An insert hits the
  // addition, since loc-b has no row yet.
  const struct {
    const char* event;
    const char* table;
    const char* error;
  } cases[] = {
      {"UPDATE", "inventory", "Inventory deduction failed"},
      {"INSERT", "inventory", "Inventory addition failed"},
      {"INSERT", "stock_transfer_lines", "Failed to save transfer line"},
  };
  for (const auto& c : cases) {
    // Only the second line fails.
    failOn(c.event, c.table, "NEW.item_id = '" + b + "'");
    Response failed = server.post(
        "/api/v1/inventory/transfer",
        {{"from_location_id", "loc-main"},
         {"to_location_id", "loc-b"},
         {"transfer_date", "d"},
         {"lines", {{{"item_id", a}, {"quantity", 2}}, {{"item_id", b}, {"quantity", 3}}}}},
        manager);
    // Lifted before the checks so that the next case fails only at the write it names.
    clearFailures();
    EXPECT_EQ(failed.status, 500) << c.error;
    EXPECT_EQ(failed.body_json(), (json{{"error", c.error}, {"code", "DB_ERROR"}}));
    // The first line is valid and would have taken item a from 10 to 8, so finding 10 shows that
    // its change was undone too.
    EXPECT_EQ(stock("loc-main", a), db::Value(10L)) << c.error;
    EXPECT_EQ(stock("loc-b", a), db::Value(nullptr)) << c.error;
    EXPECT_EQ(countRows("stock_transfers"), 0) << c.error;
    EXPECT_EQ(countRows("stock_transfer_lines"), 0) << c.error;
    EXPECT_EQ(countRows("sync_queue"), 0) << c.error;
  }

  // Without a condition the failure applies to the header itself, which has a message of its own
  // and is also logged.
  failOn("INSERT", "stock_transfers");
  Response failed = server.post("/api/v1/inventory/transfer",
                                {{"from_location_id", "loc-main"},
                                 {"to_location_id", "loc-b"},
                                 {"transfer_date", "d"},
                                 {"lines", {{{"item_id", a}, {"quantity", 2}}}}},
                                manager);
  EXPECT_EQ(failed.body, R"({"error":"Failed to create transfer","code":"DB_ERROR"})");
  EXPECT_TRUE(logged("create stock transfer failed"));
  EXPECT_EQ(stock("loc-main", a), db::Value(10L));
}

// The purchases role may transfer stock, as shown above, but not record opening stock. A request
// without a token gets 401, while a known user with the wrong role gets 403.
TEST_F(InventoryTest, Roles) {
  // Both bodies are well formed, so a refusal comes from the role and not from validation.
  json transfer = {{"from_location_id", "a"},
                   {"to_location_id", "b"},
                   {"transfer_date", "d"},
                   {"lines", {{{"item_id", "x"}, {"quantity", 1}}}}};
  json opening = {{"fiscal_year_id", "fy"}, {"lines", {{{"item_id", "x"}, {"quantity", 1}}}}};
  EXPECT_EQ(server.post("/api/v1/inventory/transfer", transfer, cashier).status, 403);
  EXPECT_EQ(server.post("/api/v1/inventory/transfer", transfer, supervisor).status, 403);
  EXPECT_EQ(server.post("/api/v1/opening-stock", opening, purchases).status, 403);
  EXPECT_EQ(server.get("/api/v1/inventory").status, 401);
  // Row counts cannot be negative, so a sum of 0 proves that both tables are empty.
  EXPECT_EQ(countRows("stock_transfers") + countRows("inventory_opening"), 0);
}

// Recording the same item, location and year again overwrites the row; changing the year and
// location adds another one.
TEST_F(InventoryTest, OpeningStockUpsertsPerItemLocationAndYear) {
  std::string a = insertItem("A", "A");
  setStock("loc-main", a, 4);
  auto record = [&](json body) { return server.post("/api/v1/opening-stock", body, manager); };

  // No location is given, so the lines go to loc-main. Item b has no item row and no cost: it is
  // accepted all the same, and its cost is stored as an empty string.
  Response first = record({{"fiscal_year_id", "fy-2025"},
                           {"lines",
                            {{{"item_id", a}, {"quantity", 12}, {"unit_cost", "0.750"}},
                             {{"item_id", "b"}, {"quantity", 3}}}}});
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(first.body, R"({"lines":2,"message":"Opening stock recorded"})");
  // The id is remembered to show later that the second request updated this row and did not
  // replace it with a new one.
  std::string firstId = std::get<std::string>(
      server.scalar("SELECT id FROM inventory_opening WHERE item_id = ?", {a}));

  // An hour's step makes rewritten rows distinguishable from untouched ones by their time.
  server.clock.advance(std::chrono::hours(1));
  // An empty location means loc-main here, the same as leaving it out, unlike in the list route,
  // where empty selects all locations.
  ASSERT_EQ(record({{"fiscal_year_id", "fy-2025"},
                    {"location_id", ""},
                    {"lines", {{{"item_id", a}, {"quantity", 15}, {"unit_cost", "0.800"}}}}})
                .status,
            201);
  ASSERT_EQ(record({{"fiscal_year_id", "fy-2026"},
                    {"location_id", "loc-store"},
                    {"lines", {{{"item_id", a}, {"quantity", 1}, {"unit_cost", "1"}}}}})
                .status,
            201);

  // Item a has a generated id, so sorting on whether the item is b puts a first within 2025. Its
  // row keeps the old id but shows 15, the new cost and 11:00, while b, absent from the second
  // request, stays at 10:00.
  EXPECT_EQ(
      server.rows("SELECT id, supermarket_id, location_id, item_id, fiscal_year_id, "
                  "quantity, unit_cost, created_by, updated_at FROM inventory_opening "
                  "ORDER BY fiscal_year_id, item_id = 'b'"),
      (json{{{"id", firstId},
             {"supermarket_id", "sm-test"},
             {"location_id", "loc-main"},
             {"item_id", a},
             {"fiscal_year_id", "fy-2025"},
             {"quantity", 15},
             {"unit_cost", "0.800"},
             {"created_by", managerId},
             {"updated_at", "2025-03-04 11:00:00"}},
            {{"id", server.rows("SELECT id FROM inventory_opening WHERE item_id = 'b'")[0]["id"]},
             {"supermarket_id", "sm-test"},
             {"location_id", "loc-main"},
             {"item_id", "b"},
             {"fiscal_year_id", "fy-2025"},
             {"quantity", 3},
             {"unit_cost", ""},
             {"created_by", managerId},
             {"updated_at", "2025-03-04 10:00:00"}},
            {{"id", server.rows("SELECT id FROM inventory_opening WHERE fiscal_year_id = "
                                "'fy-2026'")[0]["id"]},
             {"supermarket_id", "sm-test"},
             {"location_id", "loc-store"},
             {"item_id", a},
             {"fiscal_year_id", "fy-2026"},
             {"quantity", 1},
             {"unit_cost", "1"},
             {"created_by", managerId},
             {"updated_at", "2025-03-04 11:00:00"}}}));
  // Opening stock leaves the quantity on hand at 4, even though 15 was recorded for the same
  // place.
  EXPECT_EQ(stock("loc-main", a), db::Value(4L));
  EXPECT_EQ(countRows("sync_queue"), 0);
}

// Covers malformed bodies first and then a database failure partway through the lines.
TEST_F(InventoryTest, OpeningStockRefusalsAndRollback) {
  // The cost has to be a string, so a bare 0.5 is refused, as is a location given as a number.
  const std::string bodies[] = {
      R"({"lines":[{"item_id":"a","quantity":1}]})",
      R"({"fiscal_year_id":"","lines":[{"item_id":"a","quantity":1}]})",
      R"({"fiscal_year_id":"fy","lines":[]})",
      R"({"fiscal_year_id":"fy"})",
      R"({"fiscal_year_id":"fy","lines":[{"quantity":1}]})",
      R"({"fiscal_year_id":"fy","lines":[{"item_id":"a","quantity":1.5}]})",
      R"({"fiscal_year_id":"fy","lines":[{"item_id":"a","unit_cost":0.5}]})",
      R"({"fiscal_year_id":"fy","location_id":7,"lines":[{"item_id":"a"}]})",
  };
  for (const std::string& body : bodies) {
    Response refused = server.request("POST", "/api/v1/opening-stock", body,
                                      {{"Authorization", "Bearer " + manager}});
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body, kInvalidBody) << body;
  }

  // Only item b fails, so the line for a is valid by itself. The empty table at the end shows that
  // lines are saved together or not at all.
  failOn("INSERT", "inventory_opening", "NEW.item_id = 'b'");
  Response failed = server.post(
      "/api/v1/opening-stock",
      {{"fiscal_year_id", "fy"},
       {"lines", {{{"item_id", "a"}, {"quantity", 1}}, {{"item_id", "b"}, {"quantity", 2}}}}},
      manager);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"Failed to save opening stock","code":"DB_ERROR"})");
  EXPECT_TRUE(logged("opening stock insert failed"));
  EXPECT_EQ(countRows("inventory_opening"), 0);
}

}  // namespace
}  // namespace store::testing
