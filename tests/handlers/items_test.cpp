/*
 * Drives the item endpoints over HTTP through the shared catalogue fixture and checks both the
 * replies and the database rows behind them. A typical test creates or inserts items, sends a
 * request as one of the fixture's roles, then reads the tables with SQL and counts the rows
 * waiting in sync_queue. Creation is expected to be all or nothing across four tables and the
 * queue, and an update across the item and its store settings. Listing is checked for store and
 * location scope, filters, byte order and paging. Expected times follow from the fixture's clock,
 * which starts at 2025-03-04 10:00:00 and moves only when a test advances it.
 */
#include <gtest/gtest.h>

#include <set>

#include "handlers/catalogue_fixture.h"

namespace store::testing {
namespace {

using ItemsTest = CatalogueTest;

// Percent-encodes a search term for use in a query string. Without it the "%" in a term such as
// "50%" would be read as the start of an escape sequence. The helper lives in httplib's internal
// detail namespace, so a library upgrade may move it.
std::string encode(const std::string& text) { return httplib::detail::encode_query_param(text); }

// One POST has to fill items, supermarket_items, supermarket_skus and inventory and queue one sync
// row. Each table is read back on its own, so a failure points at the step that went wrong.
TEST_F(ItemsTest, CreateWritesItemStoreItemSkuAndEmptyStockRow) {
  Response created = server.post("/api/v1/items",
                                 {{"internal_code", "RICE-5"},
                                  {"name_en", "Rice 5kg"},
                                  {"name_ar", "أرز"},
                                  {"selling_price", "2.750"},
                                  {"sku", "6281000000011"},
                                  {"category", "grocery"}},
                                 manager);
  // ASSERT ends the test here on failure, because every later query depends on the id in the
  // reply.
  ASSERT_EQ(created.status, 201) << created.body;
  json reply = created.body_json();
  std::string id = reply["id"];
  // Whole objects are compared, so an extra field fails the test as surely as a missing one. The
  // sku and category that were sent are not echoed back.
  EXPECT_EQ(reply, (json{{"id", id},
                         {"internal_code", "RICE-5"},
                         {"name_en", "Rice 5kg"},
                         {"name_ar", "أرز"},
                         {"selling_price", "2.750"}}));

  // The source and the active flag were not in the request; the handler or the schema supplies
  // them. created_by is the user behind the token.
  json item = server.rows(
      "SELECT internal_code, category, source, created_by, is_active "
      "FROM items WHERE id = ?",
      {id})[0];
  EXPECT_EQ(item, (json{{"internal_code", "RICE-5"},
                        {"category", "grocery"},
                        {"source", "supermarket"},
                        {"created_by", managerId},
                        {"is_active", 1}}));
  // Shows the values used for settings the request left out: unit "piece", threshold 10, and null
  // for the package size, box price and vendor.
  json storeItem = server.rows(
      "SELECT supermarket_id, unit_type, units_per_package, selling_price, box_selling_price, "
      "primary_vendor_id, low_stock_threshold FROM supermarket_items WHERE item_id = ?",
      {id})[0];
  EXPECT_EQ(storeItem, (json{{"supermarket_id", "sm-test"},
                             {"unit_type", "piece"},
                             {"units_per_package", nullptr},
                             {"selling_price", "2.750"},
                             {"box_selling_price", nullptr},
                             {"primary_vendor_id", nullptr},
                             {"low_stock_threshold", 10}}));
  // The result is compared as a complete array, so this also proves that exactly one code was
  // stored. The code given at creation becomes the primary one.
  EXPECT_EQ(server.rows("SELECT supermarket_id, sku, is_primary, sku_type FROM supermarket_skus "
                        "WHERE item_id = ?",
                        {id}),
            (json{{{"supermarket_id", "sm-test"},
                   {"sku", "6281000000011"},
                   {"is_primary", 1},
                   {"sku_type", "unit"}}}));
  // Stock starts as a real row with quantity 0 at the fixture's location, stamped with the unmoved
  // test clock.
  EXPECT_EQ(server.rows("SELECT supermarket_id, location_id, quantity_on_hand, last_updated_at "
                        "FROM inventory WHERE item_id = ?",
                        {id}),
            (json{{{"supermarket_id", "sm-test"},
                   {"location_id", "loc-main"},
                   {"quantity_on_hand", 0},
                   {"last_updated_at", "2025-03-04 10:00:00"}}}));

  // Only the items row is queued, not the three rows that depend on it. The payload is a string
  // compared byte for byte, so its key order (alphabetical) and its lack of a price are part of
  // the expectation.
  EXPECT_EQ(syncRows(), (json{{{"table_name", "items"},
                               {"record_id", id},
                               {"operation", "INSERT"},
                               {"payload", "{\"id\":\"" + id +
                                               "\",\"internal_code\":\"RICE-5\",\"name_ar\":"
                                               "\"أرز\",\"name_en\":\"Rice 5kg\"}"}}}));

  // The new item is read back through the API by another role, which proves that the joined rows
  // fit together for the list.
  json listed = server.get("/api/v1/items", cashier).body_json();
  ASSERT_EQ(listed["data"].size(), 1u);
  EXPECT_EQ(listed["data"][0]["quantity_on_hand"], 0);
  EXPECT_EQ(listed["total"], 1);
}

// Separates "empty" from "given": an empty sku or unit_type counts as absent, while a threshold of
// 0 is a real value and must not be replaced by the default of 10.
TEST_F(ItemsTest, CreateStoresGivenSettingsAndSkipsEmptySku) {
  Response created = server.post("/api/v1/items",
                                 {{"internal_code", "OIL-1"},
                                  {"name_en", "Oil"},
                                  {"name_ar", "زيت"},
                                  {"selling_price", "1.500"},
                                  {"sku", ""},
                                  {"unit_type", ""},
                                  {"units_per_package", 12},
                                  {"box_selling_price", "16.000"},
                                  {"primary_vendor_id", "vendor-1"},
                                  {"low_stock_threshold", 0}},
                                 purchases);
  // The purchases role may create items too, not just the manager.
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = created.body_json()["id"];
  EXPECT_EQ(server.rows("SELECT unit_type, units_per_package, box_selling_price, "
                        "primary_vendor_id, low_stock_threshold FROM supermarket_items "
                        "WHERE item_id = ?",
                        {id})[0],
            (json{{"unit_type", "piece"},
                  {"units_per_package", 12},
                  {"box_selling_price", "16.000"},
                  {"primary_vendor_id", "vendor-1"},
                  {"low_stock_threshold", 0}}));
  // The empty sku must leave no row at all, rather than a row holding an empty code.
  EXPECT_EQ(countRows("supermarket_skus"), 0);

  // The second creation covers the opposite cases: a given unit type is kept, a null threshold
  // falls back to 10, and leaving out sku altogether is accepted.
  Response boxes = server.post("/api/v1/items",
                               {{"internal_code", "OIL-BOX"},
                                {"name_en", "Oil box"},
                                {"name_ar", "زيت"},
                                {"selling_price", "15"},
                                {"unit_type", "box"},
                                {"low_stock_threshold", nullptr}},
                               manager);
  ASSERT_EQ(boxes.status, 201);
  EXPECT_EQ(server.rows("SELECT unit_type, low_stock_threshold FROM supermarket_items "
                        "WHERE item_id = ?",
                        {boxes.body_json()["id"].get<std::string>()})[0],
            (json{{"unit_type", "box"}, {"low_stock_threshold", 10}}));
}

// Each refused body must give the same 400 reply and leave the database untouched.
TEST_F(ItemsTest, CreateRefusesBadBodiesWithoutWriting) {
  // The smallest acceptable body. Each JSON object case below differs from it in one key, so that
  // key alone explains the refusal.
  const json valid = {{"internal_code", "A-1"},
                      {"name_en", "Apple"},
                      {"name_ar", "تفاح"},
                      {"selling_price", "0.250"}};
  // Works on a copy, so the shared valid body stays intact for the next case.
  auto without = [&](const char* key) {
    json body = valid;
    body.erase(key);
    return body.dump();
  };
  // Replaces a key of the valid body or adds an optional one such as sku, again on a copy.
  auto with = [&](const char* key, json value) {
    json body = valid;
    body[key] = value;
    return body.dump();
  };
  // Types are strict in both directions: prices must be strings, so 0.25 is refused, and counts
  // must be whole numbers, so both 2.5 and "12" are refused. The last three cases are an empty
  // body, text that is not JSON, and JSON that is not an object.
  const std::string bodies[] = {
      without("internal_code"),
      without("name_en"),
      without("name_ar"),
      without("selling_price"),
      with("name_en", ""),
      with("selling_price", 0.25),
      with("units_per_package", 2.5),
      with("units_per_package", "12"),
      with("low_stock_threshold", "5"),
      with("sku", 12345),
      with("category", false),
      "",
      "not json",
      "[]",
  };
  for (const std::string& body : bodies) {
    // Sends the raw text through request() with a hand-made header, since some of these bodies are
    // not JSON.
    Response refused =
        server.request("POST", "/api/v1/items", body, {{"Authorization", "Bearer " + manager}});
    // EXPECT with the body as its message lets the loop go on and names each case that fails.
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body, R"({"error":"Invalid request body","code":"INVALID_REQUEST"})") << body;
  }
  // Checked once after the loop: a row left by any of the cases would show up here.
  EXPECT_EQ(countRows("items"), 0);
  EXPECT_EQ(countRows("sync_queue"), 0);
}

// A clash on internal_code is answered with 409 and must undo or avoid every write of the second
// request.
TEST_F(ItemsTest, DuplicateInternalCodeIsRefusedAndWritesNothing) {
  // Created without a sku, so the "999" of the second request would be the only row in
  // supermarket_skus if it slipped through.
  createItem("DUP-1", "First");
  Response duplicate = server.post("/api/v1/items",
                                   {{"internal_code", "DUP-1"},
                                    {"name_en", "Second"},
                                    {"name_ar", "ثاني"},
                                    {"selling_price", "1"},
                                    {"sku", "999"}},
                                   manager);
  EXPECT_EQ(duplicate.status, 409);
  EXPECT_EQ(duplicate.body_json(),
            (json{{"error", "Item code already exists"}, {"code", "DUPLICATE_CODE"}}));
  // The counts of 1 all belong to the first item; the second request adds nothing to any table or
  // to the queue.
  EXPECT_EQ(countRows("items"), 1);
  EXPECT_EQ(countRows("supermarket_items"), 1);
  EXPECT_EQ(countRows("supermarket_skus"), 0);
  EXPECT_EQ(countRows("inventory"), 1);
  EXPECT_EQ(countRows("sync_queue"), 1);
  // A duplicate is an expected refusal by the user's input, so it must not be logged as a failed
  // insert.
  EXPECT_FALSE(logged("create item failed"));
}

// Covers the two ways to look up a code: search matches part of it and ignores case, while sku
// needs the exact bytes. Codes of another store must neither be shown nor be found.
TEST_F(ItemsTest, ListShowsBarcodesAndFindsItemsByThem) {
  std::string milk = createItem("M-1", "Milk", {{"sku", "6281000000011"}});
  std::string tea = createItem("T-1", "Tea");
  // A second code of the milk, one of another store, and a code two items share.
  exec(
      "INSERT INTO supermarket_skus (id, supermarket_id, item_id, sku, is_primary, created_at) "
      "VALUES ('s-2', 'sm-test', ?, 'BOX-6', 0, '2030-01-01'), "
      "('s-3', 'sm-other', ?, 'ELSEWHERE', 1, '2030-01-01'), "
      "('s-4', 'sm-test', ?, 'SHARED', 0, '2030-01-01'), "
      "('s-5', 'sm-test', ?, 'SHARED', 0, '2030-01-01')",
      {milk, tea, milk, tea});

  // Milk comes before Tea by name, which fixes the indexes used below.
  json listed = server.get("/api/v1/items", cashier).body_json();
  ASSERT_EQ(listed["data"].size(), 2u);
  // Milk lists its own code first and then the two added ones. Tea shows only SHARED, because
  // ELSEWHERE hangs on the same item but belongs to sm-other.
  EXPECT_EQ(listed["data"][0]["barcodes"], (json{"6281000000011", "BOX-6", "SHARED"}));
  EXPECT_EQ(listed["data"][1]["barcodes"], (json{"SHARED"}));

  // When sku and search are both given they narrow each other: SHARED alone finds two items, and
  // adding "tea" leaves one.
  const struct {
    std::string query;
    std::vector<std::string> expected;
  } cases[] = {
      {"?search=628100", {milk}},      // part of a code
      {"?search=box", {milk}},         // letters regardless of case
      {"?search=ELSEWHERE", {}},       // another store's code
      {"?sku=6281000000011", {milk}},  // the whole code
      {"?sku=628100", {}},             // exactly, not a part
      {"?sku=box-6", {}},              // byte for byte
      {"?sku=SHARED", {milk, tea}},
      {"?sku=SHARED&search=tea", {tea}},
      {"?sku=ELSEWHERE", {}},
  };
  for (const auto& c : cases) {
    Response found = server.get("/api/v1/items" + c.query, cashier);
    ASSERT_EQ(found.status, 200) << c.query;
    const json reply = found.body_json();
    std::vector<std::string> ids;
    for (const json& row : reply["data"]) ids.push_back(row["id"]);
    // Vectors are compared, so order counts as well: SHARED must give milk before tea.
    EXPECT_EQ(ids, c.expected) << c.query;
    // Milk has three codes but must count once, so a join that repeats the item per code would be
    // caught in the total.
    EXPECT_EQ(reply["total"], c.expected.size()) << c.query;
  }
}

// A price lives in supermarket_items, yet changing it must also move the timestamp of the items
// row, which is the one callers see as changed.
TEST_F(ItemsTest, UpdateMarksTheItemAsChanged) {
  std::string id = createItem("P-1", "Sugar");
  server.clock.advance(std::chrono::hours(48));
  // Both tokens are issued again after the clock jump, as the fixture's own date from two days
  // earlier.
  manager = server.tokenFor(managerId, "supermarket_manager");
  cashier = server.tokenFor("user-cashier", "cashier");
  ASSERT_EQ(server.put("/api/v1/items/" + id, {{"selling_price", "0.900"}}, manager).status, 200);
  // 48 hours after 2025-03-04 10:00:00 gives 2025-03-06 10:00:00, and both tables must carry that
  // same time.
  EXPECT_EQ(server.rows("SELECT i.updated_at AS item, si.updated_at AS store FROM items i "
                        "JOIN supermarket_items si ON si.item_id = i.id WHERE i.id = ?",
                        {id}),
            (json{{{"item", "2025-03-06 10:00:00"}, {"store", "2025-03-06 10:00:00"}}}));
  json listed = server.get("/api/v1/items", cashier).body_json();
  EXPECT_EQ(listed["data"][0]["updated_at"], "2025-03-06 10:00:00");
}

// Breaks one insert per round and expects the whole creation to vanish, whichever step fails. Each
// step has its own error text and log line, but they share the code DB_ERROR.
TEST_F(ItemsTest, FailingLaterStepRollsBackTheWholeCreation) {
  const struct {
    const char* table;
    const char* error;
    const char* log;
  } cases[] = {
      {"supermarket_items", "Failed to create item config", "create supermarket item failed"},
      {"supermarket_skus", "Failed to create SKU (may be duplicate)", "create SKU failed"},
      {"inventory", "Failed to create inventory record", "create inventory row failed"},
  };
  for (const auto& c : cases) {
    // The failure is set before the request and lifted right after it, so each round tests a
    // single broken insert.
    failOn("INSERT", c.table);
    // The sku is needed here: without one no code row is written, and the supermarket_skus round
    // would have nothing to fail on. Using X-1 again in each round also relies on the previous
    // round having left no item behind.
    Response failed = server.post("/api/v1/items",
                                  {{"internal_code", "X-1"},
                                   {"name_en", "X"},
                                   {"name_ar", "س"},
                                   {"selling_price", "1"},
                                   {"sku", "123"}},
                                  manager);
    clearFailures();
    EXPECT_EQ(failed.status, 500) << c.table;
    EXPECT_EQ(failed.body_json(), (json{{"error", c.error}, {"code", "DB_ERROR"}})) << c.table;
    // All five tables are checked in every round, including those written before the failing step.
    for (const char* table :
         {"items", "supermarket_items", "supermarket_skus", "inventory", "sync_queue"}) {
      EXPECT_EQ(countRows(table), 0) << c.table << " left a row in " << table;
    }
    // The log texts differ between the cases, so a message from an earlier round cannot satisfy a
    // later one.
    EXPECT_TRUE(logged(c.log)) << c.log;
  }
  // The same creation goes through once nothing fails.
  createItem("X-1", "X", {{"sku", "123"}});
}

// Writing needs a suitable role, reading just needs a valid login.
TEST_F(ItemsTest, RolesAndAuthentication) {
  // The body is complete, so a refusal can come only from the role.
  json body = {
      {"internal_code", "R-1"}, {"name_en", "R"}, {"name_ar", "ر"}, {"selling_price", "1"}};
  EXPECT_EQ(server.post("/api/v1/items", body, supervisor).status, 403);
  EXPECT_EQ(server.post("/api/v1/items", body, cashier).status, 403);
  // No item "x" exists, so 403 instead of 404 shows that the role is checked before the item is
  // looked up.
  EXPECT_EQ(server.put("/api/v1/items/x", json::object(), cashier).status, 403);
  // No token at all gives 401, as opposed to 403 for a known user without the right.
  EXPECT_EQ(server.get("/api/v1/items").status, 401);
  EXPECT_EQ(server.get("/api/v1/items", cashier).status, 200);
  EXPECT_EQ(countRows("items"), 0);
}

// The list must hold just the items that have settings in this store, each with the stock of this
// location only.
TEST_F(ItemsTest, ListJoinsThisStoreAndThisLocation) {
  std::string banana = insertItem("B-1", "Banana");
  std::string apple = insertItem("A-1", "apple");
  std::string cherry = insertItem("C-1", "Cherry");
  // Banana has stock in both locations and Cherry only in the other one. A join that forgets the
  // location would show 99 or a second row for Banana, and 5 for Cherry.
  setStock("loc-main", banana, 7);
  setStock("loc-other", banana, 99);
  setStock("loc-other", cherry, 5);
  // An item without this store's settings, and one priced only by another store.
  exec(
      "INSERT INTO items (id, internal_code, name_en, name_ar) VALUES ('bare', 'Z-0', 'Bare', "
      "'x')");
  exec(
      "INSERT INTO items (id, internal_code, name_en, name_ar) VALUES ('foreign', 'Z-1', "
      "'Foreign', 'x')");
  exec(
      "INSERT INTO supermarket_items (id, supermarket_id, item_id, selling_price) VALUES "
      "('si-f', 'sm-other', 'foreign', '1')");

  Response listed = server.get("/api/v1/items", cashier);
  ASSERT_EQ(listed.status, 200);
  json reply = listed.body_json();
  // Five items exist, but the bare one and the foreign one must be missing from both the total and
  // the data.
  EXPECT_EQ(reply["total"], 3);
  ASSERT_EQ(reply["data"].size(), 3u);
  // Sorted by name_en with SQLite's byte order: capitals first.
  EXPECT_EQ(reply["data"][0]["id"], banana);
  // "Cherry" precedes "apple" because the byte for C is 67 and the byte for a is 97.
  EXPECT_EQ(reply["data"][1]["id"], cherry);
  EXPECT_EQ(reply["data"][2]["id"], apple);
  json first = reply["data"][0];
  EXPECT_EQ(first["quantity_on_hand"], 7);
  EXPECT_EQ(first["selling_price"], "2.500");
  EXPECT_EQ(first["unit_type"], "piece");
  EXPECT_EQ(first["si_active"], 1);
  EXPECT_EQ(first["low_stock_threshold"], 10);
  EXPECT_EQ(first["replenishment_status"], nullptr);
  EXPECT_EQ(first["internal_code"], "B-1");
  EXPECT_EQ(first["is_active"], 1);
  EXPECT_TRUE(first.contains("created_at"));
  // Cherry has no stock row at this location. It must still be listed, with 0 rather than null.
  EXPECT_EQ(reply["data"][1]["quantity_on_hand"], 0);
}

// One table of queries covers search, category and paging over six items whose names hold
// wildcards, quotes and a backslash.
TEST_F(ItemsTest, ListFiltersAndPages) {
  std::string milk = insertItem("DAIRY-01", "Fresh Milk");
  std::string laban = insertItem("DAIRY-02", "Laban");
  std::string soap = insertItem("HOME-01", "Soap 50% extra");
  std::string tape = insertItem("HOME-02", "Tape_roll");
  std::string path = insertItem("HOME-03", "C:\\path");
  std::string quote = insertItem("HOME-04", "O'Brien's \"best\"");
  // Category and Arabic name are set directly in the table, after the insert helper has made the
  // rows.
  exec("UPDATE items SET category = 'dairy' WHERE internal_code LIKE 'DAIRY%'");
  exec("UPDATE items SET name_ar = 'حليب طازج' WHERE id = ?", {milk});

  // Returns the ids in reply order together with the total. It uses EXPECT because the ASSERT
  // macros return without a value and cannot be used in a lambda that returns one.
  auto ids = [&](const std::string& query) {
    Response listed = server.get("/api/v1/items" + query, cashier);
    EXPECT_EQ(listed.status, 200) << query;
    json reply = listed.body_json();
    std::vector<std::string> found;
    for (const json& row : reply["data"]) found.push_back(row["id"]);
    return std::make_pair(found, reply["total"].get<std::int64_t>());
  };
  using Ids = std::vector<std::string>;
  // Byte order of name_en.
  const Ids all = {path, milk, laban, quote, soap, tape};
  // The total counts all matches, not the page: limit=2 returns two ids with a total of 6. Page 2
  // skips two rows and starts at laban; page 4 would skip six and is empty, still with status 200.
  // Unreadable numbers and page 0 give the first page. Category is matched exactly, unlike search,
  // so "DAIRY" finds nothing.
  const struct {
    std::string query;
    Ids expected;
    std::int64_t total;
  } cases[] = {
      {"?search=milk", {milk}, 1},
      {"?search=MILK", {milk}, 1},
      {"?search=" + encode("طازج"), {milk}, 1},
      {"?search=dairy-0", {milk, laban}, 2},
      {"?category=dairy", {milk, laban}, 2},
      {"?category=DAIRY", {}, 0},
      {"?category=dairy&search=laban", {laban}, 1},
      {"?search=", all, 6},
      // The user's % and _ are wildcards; a backslash is an ordinary character.
      {"?search=" + encode("50%"), {soap}, 1},
      {"?search=" + encode("soap%extra"), {soap}, 1},
      {"?search=" + encode("%"), all, 6},
      {"?search=" + encode("e_r"), {tape}, 1},
      {"?search=" + encode("_"), all, 6},
      {"?search=" + encode("C:\\"), {path}, 1},
      {"?search=" + encode("\\"), {path}, 1},
      {"?search=" + encode("O'Brien"), {quote}, 1},
      {"?search=" + encode("\"best\""), {quote}, 1},
      {"?search=" + encode("'; DROP TABLE items; --"), {}, 0},
      {"?search=" + std::string(5000, 'x'), {}, 0},
      {"?limit=2", {path, milk}, 6},
      {"?limit=2&page=2", {laban, quote}, 6},
      {"?limit=2&page=4", {}, 6},
      {"?page=abc&limit=xyz", all, 6},
      {"?page=0&limit=500", all, 6},
  };
  for (const auto& c : cases) {
    auto [found, total] = ids(c.query);
    EXPECT_EQ(found, c.expected) << c.query;
    EXPECT_EQ(total, c.total) << c.query;
  }
  // All six items are still there after the search text that contained an SQL statement, which was
  // treated as plain data.
  EXPECT_EQ(countRows("items"), 6);
}

// Sorting by name alone leaves the order of equal names open, so a row could appear on two pages
// while another is skipped. This needs a unique tie-breaker in the sort.
TEST_F(ItemsTest, PagesThroughEqualNamesWithoutRepeats) {
  std::set<std::string> made;
  for (int i = 0; i < 5; ++i) made.insert(insertItem("SAME-" + std::to_string(i), "Same name"));
  std::set<std::string> seen;
  // With a limit of 1 the five pages must show five different items.
  for (int page = 1; page <= 5; ++page) {
    json reply =
        server.get("/api/v1/items?limit=1&page=" + std::to_string(page), cashier).body_json();
    ASSERT_EQ(reply["data"].size(), 1u) << page;
    seen.insert(reply["data"][0]["id"].get<std::string>());
  }
  // A repeated item would leave the set with fewer than five ids, so equality proves that there
  // were no repeats and no gaps.
  EXPECT_EQ(seen, made);
}

// Sends first a single column and then nearly all of them, comparing the complete row each time so
// that an unwanted change is noticed.
TEST_F(ItemsTest, UpdateChangesOnlyGivenColumns) {
  std::string id = createItem("U-1", "Tea", {{"category", "drinks"}, {"units_per_package", 6}});
  // Joins both tables, since one update request is spread over items and supermarket_items.
  const std::string itemColumns =
      "SELECT i.name_en, i.name_ar, i.category, i.is_active, si.selling_price, "
      "si.box_selling_price, si.unit_type, si.primary_vendor_id, si.replenishment_status, "
      "si.units_per_package, si.low_stock_threshold FROM items i JOIN supermarket_items si "
      "ON si.item_id = i.id WHERE i.id = ?";
  json before = server.rows(itemColumns, {id})[0];

  Response priced = server.put("/api/v1/items/" + id, {{"selling_price", "1.125"}}, purchases);
  ASSERT_EQ(priced.status, 200) << priced.body;
  EXPECT_EQ(priced.body_json(), (json{{"id", id}, {"message", "Item updated"}}));
  // The expected row is the old one with a single value replaced, so the category and the package
  // size of 6 must survive.
  json expected = before;
  expected["selling_price"] = "1.125";
  EXPECT_EQ(server.rows(itemColumns, {id})[0], expected);

  // Null and absent mean "leave as it is": category stays "drinks" and the price stays 1.125. An
  // empty name and a package size of 0 are real values and are stored. The boolean is_active ends
  // up as 0.
  Response everything = server.put("/api/v1/items/" + id,
                                   {{"name_en", ""},
                                    {"name_ar", "شاي"},
                                    {"category", nullptr},
                                    {"is_active", false},
                                    {"box_selling_price", "6.000"},
                                    {"unit_type", "pack"},
                                    {"primary_vendor_id", "v-9"},
                                    {"replenishment_status", "reorder"},
                                    {"units_per_package", 0},
                                    {"low_stock_threshold", 3}},
                                   manager);
  ASSERT_EQ(everything.status, 200);
  EXPECT_EQ(server.rows(itemColumns, {id})[0], (json{{"name_en", ""},
                                                     {"name_ar", "شاي"},
                                                     {"category", "drinks"},
                                                     {"is_active", 0},
                                                     {"selling_price", "1.125"},
                                                     {"box_selling_price", "6.000"},
                                                     {"unit_type", "pack"},
                                                     {"primary_vendor_id", "v-9"},
                                                     {"replenishment_status", "reorder"},
                                                     {"units_per_package", 0},
                                                     {"low_stock_threshold", 3}}));
  // One row for the creation and one for each update. An update queues just the id, not the
  // changed columns.
  json queued = syncRows();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[1], (json{{"table_name", "items"},
                             {"record_id", id},
                             {"operation", "UPDATE"},
                             {"payload", "{\"id\":\"" + id + "\"}"}}));
}

// Each refused update must leave the rows and the queue as they were.
TEST_F(ItemsTest, UpdateRefusals) {
  std::string id = createItem("U-2", "Salt");
  exec("INSERT INTO items (id, internal_code, name_en, name_ar) VALUES ('foreign', 'F', 'F', 'F')");
  exec(
      "INSERT INTO supermarket_items (id, supermarket_id, item_id, selling_price) VALUES "
      "('si-f', 'sm-other', 'foreign', '1')");
  // An item priced only by another store gives the same 404 as one that does not exist, so the
  // reply does not reveal it.
  const struct {
    std::string id;
    std::string body;
    int status;
    const char* reply;
  } cases[] = {
      {"missing", "{}", 404, R"({"error":"Item not found","code":"NOT_FOUND"})"},
      {"foreign", R"({"name_en":"Mine"})", 404, R"({"error":"Item not found","code":"NOT_FOUND"})"},
      {id, R"({"is_active":"yes"})", 400,
       R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
      {id, R"({"low_stock_threshold":1.5})", 400,
       R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
      {id, R"({"selling_price":2})", 400,
       R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
      // The body is bound before the item is looked up.
      {"missing", "[1]", 400, R"({"error":"Invalid request body","code":"INVALID_REQUEST"})"},
  };
  for (const auto& c : cases) {
    // Raw text is sent because the exact JSON types matter here, such as a price given as a
    // number.
    Response refused = server.request("PUT", "/api/v1/items/" + c.id, c.body,
                                      {{"Authorization", "Bearer " + manager}});
    EXPECT_EQ(refused.status, c.status) << c.id << " " << c.body;
    EXPECT_EQ(refused.body, c.reply) << c.id << " " << c.body;
  }
  EXPECT_EQ(server.scalar("SELECT name_en FROM items WHERE id = 'foreign'"), db::Value("F"));
  // The single queued row comes from creating U-2.
  EXPECT_EQ(countRows("sync_queue"), 1);
}

// The request changes a name in items and a price in supermarket_items. When the second update
// fails, the first must be rolled back.
TEST_F(ItemsTest, FailedUpdateOfStoreItemKeepsTheItemRow) {
  std::string id = createItem("U-3", "Sugar");
  failOn("UPDATE", "supermarket_items");
  Response failed = server.put("/api/v1/items/" + id,
                               {{"name_en", "Brown sugar"}, {"selling_price", "9"}}, manager);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"Failed to update item","code":"DB_ERROR"})");
  // The old name shows that the items row did not keep "Brown sugar", and the queue still holds
  // only the creation.
  EXPECT_EQ(server.scalar("SELECT name_en FROM items WHERE id = ?", {id}), db::Value("Sugar"));
  EXPECT_EQ(countRows("sync_queue"), 1);
}

}  // namespace
}  // namespace store::testing
