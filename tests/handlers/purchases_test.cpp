/*
 * Drives purchase orders end to end over HTTP: creating, reading, receiving, updating and listing
 * them, then reads the database to see what was really stored. Tests post orders through the base
 * fixture's helpers and compare the reply with the order and line rows, the stock rows and the
 * sync queue. An order begins as draft and can be changed until its status is received. A receipt
 * sets that status and moves stock; a plain update can set it too, but moves none. Tests of
 * refused orders and receipts also check that the rows stay as they were.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "handlers/purchasing_fixture.h"

namespace store::testing {
namespace {

// GoogleTest builds a new fixture object for each test, so the vendor and both items are inserted
// afresh. These initialisers run in the constructor, after the base classes are built but before
// SetUp(), so they can rely only on what the base constructors prepared.
class PurchasesTest : public PurchasingTest {
 protected:
  std::string vendor = insertVendor("Gulf Foods");
  std::string apple = insertItem("A", "Apple");
  std::string bread = insertItem("B", "Bread");

  // Builds one request line. The cost is text because the API refuses a numeric unit_cost, and the
  // fixed name differs from the item names, which lets the GET test tell the line's own name from
  // the catalogue's.
  json line(const std::string& itemId, std::int64_t ordered, const std::string& unitCost,
            std::int64_t bonusInternal = 0, std::int64_t bonusExternal = 0) {
    return {{"item_id", itemId},
            {"sku", "SKU-" + itemId.substr(0, 4)},
            {"name_en", "as ordered"},
            {"quantity_ordered", ordered},
            {"unit_cost", unitCost},
            {"quantity_bonus_internal", bonusInternal},
            {"quantity_bonus_external", bonusExternal}};
  }
  // Gives JSON null when the item has no stock row at the location, so a test can tell "never
  // stocked" from a row holding zero.
  json stockRow(const std::string& location, const std::string& itemId) {
    json rows = server.rows(
        "SELECT quantity_on_hand, quantity_purchased, quantity_external_bonus FROM inventory "
        "WHERE supermarket_id = 'sm-test' AND location_id = ? AND item_id = ?",
        {location, itemId});
    return rows.empty() ? json(nullptr) : rows[0];
  }
  // The line must exist, since row 0 is taken without a check. A null quantity_received means no
  // receipt has named the line; 0 means one did, without a quantity.
  json lineRow(const std::string& lineId) {
    return server.rows(
        "SELECT quantity_received, effective_unit_cost FROM purchase_order_lines WHERE id = ?",
        {lineId})[0];
  }
  std::string status(const std::string& orderId) {
    // std::get throws if the value isn't text, so an unknown order id ends the test with an
    // exception rather than a comparison.
    return std::get<std::string>(
        server.scalar("SELECT status FROM purchase_orders WHERE id = ?", {orderId}));
  }
};

// The line total is ordered × unit cost, and the effective cost divides that total by ordered plus
// both bonuses. For 10 at 1.250 with 2 external units: 12.5 / 12 = 1.0416666666666667. Internal
// and external bonuses dilute the cost alike.
TEST_F(PurchasesTest, LineTotalsAndEffectiveCostsAreComputedAmountText) {
  struct Case {
    std::int64_t ordered;
    std::string unitCost;
    std::int64_t bonusInternal, bonusExternal;
    std::string lineTotal, effective;
  };
  // Expected texts are the shortest that read back to the same double, hence "2e+06" and the
  // rounding tail of 3 × 0.1. A cost that isn't a number counts as 0. With zero units there is
  // nothing to divide by, so the cost text is kept, trailing zeros included.
  const std::vector<Case> cases = {
      {10, "1.250", 0, 0, "12.5", "1.25"},
      {10, "1.250", 0, 2, "12.5", "1.0416666666666667"},
      {10, "1.200", 2, 0, "12", "1"},
      {3, "0.1", 0, 0, "0.30000000000000004", "0.10000000000000002"},
      {1000000, "2", 0, 0, "2e+06", "2"},
      {1, "0.00005", 0, 0, "5e-05", "5e-05"},
      {4, "abc", 0, 0, "0", "0"},
      {0, "1.500", 0, 0, "0", "1.500"},  // no units: the cost as sent
  };
  json lines = json::array();
  double expectedTotal = 0;
  for (const Case& c : cases) {
    lines.push_back(line(apple, c.ordered, c.unitCost, c.bonusInternal, c.bonusExternal));
    // Adds the totals in line order, because the comparison with the stored sum is exact and
    // another order of adding doubles could change the last bit.
    expectedTotal += std::stod(c.lineTotal);
  }
  Response created = createOrder(vendor, lines, {{"notes", "weekly"}, {"is_backdated", true}});
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = created.body_json()["id"];
  EXPECT_EQ(created.body_json(), (json{{"id", id}, {"po_number", "PO-1"}, {"status", "draft"}}));

  // All lines name the same item, so only insertion order, given by rowid, can match a stored row
  // to its case.
  json stored = server.rows(
      "SELECT quantity_ordered, unit_cost, line_total, effective_unit_cost, quantity_received "
      "FROM purchase_order_lines WHERE purchase_order_id = ? ORDER BY rowid",
      {id});
  ASSERT_EQ(stored.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The cost is stored exactly as sent: "1.250" keeps its zero and "abc" stays "abc", although
    // the computed columns treat it as 0.
    EXPECT_EQ(stored[i]["unit_cost"], cases[i].unitCost);
    EXPECT_EQ(stored[i]["line_total"], cases[i].lineTotal) << i;
    EXPECT_EQ(stored[i]["effective_unit_cost"], cases[i].effective) << i;
    EXPECT_EQ(stored[i]["quantity_received"], nullptr);
  }
  // The request named no location, so loc-main is the default. Line totals are text, but subtotal
  // and total_amount are numbers, both equal to the sum of the lines.
  EXPECT_EQ(server.rows("SELECT supermarket_id, location_id, vendor_id, order_date, status, "
                        "is_backdated, created_by, notes, subtotal, total_amount "
                        "FROM purchase_orders")[0],
            (json{{"supermarket_id", "sm-test"},
                  {"location_id", "loc-main"},
                  {"vendor_id", vendor},
                  {"order_date", "2025-03-04"},
                  {"status", "draft"},
                  {"is_backdated", 1},
                  {"created_by", "user-purchases"},
                  {"notes", "weekly"},
                  {"subtotal", expectedTotal},
                  {"total_amount", expectedTotal}}));
  // One queue row for the whole order: neither the lines nor the totals update add their own. The
  // payload is compared as text, so its keys must come in the sorted order that dump() writes.
  EXPECT_EQ(syncRows(), (json{{{"table_name", "purchase_orders"},
                               {"record_id", id},
                               {"operation", "INSERT"},
                               {"payload", (json{{"id", id}, {"po_number", "PO-1"}}).dump()}}}));

  // Null lines are accepted here and give an order with zero totals, whereas a receipt with null
  // lines is refused.
  Response empty = createOrder(vendor, nullptr, {{"po_number", "PO-2"}});
  ASSERT_EQ(empty.status, 201);
  EXPECT_EQ(server.rows("SELECT subtotal, total_amount, is_backdated FROM purchase_orders WHERE "
                        "po_number = 'PO-2'")[0],
            (json{{"subtotal", 0.0}, {"total_amount", 0.0}, {"is_backdated", 0}}));
}

// Item names are read from the catalogue at the time of the request, while the SKU is the one sent
// with the line. The rename after ordering is what shows the difference.
TEST_F(PurchasesTest, GetShowsTheOrderWithTheItemsCurrentNames) {
  std::string id = createOrderId(vendor, {line(apple, 2, "1"), line(bread, 1, "3")},
                                 {{"location_id", "loc-store"}});
  exec("UPDATE items SET name_en = 'Green Apple' WHERE id = ?", {apple});

  Response got = server.get("/api/v1/purchase-orders/" + id, manager);
  ASSERT_EQ(got.status, 200) << got.body;
  json order = got.body_json();
  EXPECT_EQ(order["id"], id);
  EXPECT_EQ(order["vendor_name"], "Gulf Foods");
  EXPECT_EQ(order["location_id"], "loc-store");
  // 2 × 1 + 1 × 3 = 5, as a number, while each line_total remains text.
  EXPECT_EQ(order["total_amount"], 5.0);
  ASSERT_EQ(order["lines"].size(), 2u);
  EXPECT_EQ(order["lines"][0]["item_id"], apple);
  EXPECT_EQ(order["lines"][0]["name_en"], "Green Apple");
  EXPECT_EQ(order["lines"][0]["name_ar"], "ar Apple");
  EXPECT_EQ(order["lines"][0]["sku"], "SKU-" + apple.substr(0, 4));
  EXPECT_EQ(order["lines"][0]["line_total"], "2");
  EXPECT_EQ(order["lines"][1]["name_en"], "Bread");

  // An order without lines must still carry an empty list, not null or a missing key.
  std::string bare = createOrderId(vendor, json::array(), {{"po_number", "PO-2"}});
  EXPECT_EQ(server.get("/api/v1/purchase-orders/" + bare, manager).body_json()["lines"],
            json::array());

  // Hands the order to another store. It must then look exactly like an unknown id, with the same
  // status and body, so the reply doesn't reveal that it exists elsewhere.
  exec("UPDATE purchase_orders SET supermarket_id = 'sm-other' WHERE id = ?", {bare});
  for (const std::string& missing : {bare, std::string("no-such-order")}) {
    Response notFound = server.get("/api/v1/purchase-orders/" + missing, manager);
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(notFound.body, R"({"error":"Purchase order not found","code":"NOT_FOUND"})");
  }
}

// Covers both stages of refusal: bodies rejected with 400, and database errors answered with 500
// after part of the order may already have been written. The row counts at the end cover every
// attempt above them.
TEST_F(PurchasesTest, RefusedOrdersWriteNothing) {
  const std::string invalid = R"({"error":"Invalid request body","code":"INVALID_REQUEST"})";
  json good = line(apple, 1, "1");
  struct Case {
    std::string name;
    json body;
  };
  // Puts the bad line after a good one, so an order must be refused as a whole even when its first
  // line is fine.
  auto with = [&](json lineValue) {
    return json{{"vendor_id", vendor}, {"po_number", "P"}, {"order_date", "d"},
                {"lines", {good, lineValue}}};
  };
  auto lineWith = [&](const std::string& key, json value) {
    json changed = good;
    changed[key] = value;
    return with(changed);
  };
  // The limits are hit by one step: 9223372036854775808 is the largest signed 64-bit value plus
  // one. The bonus case fits by itself, but adding the 1 ordered unit overflows the sum of units.
  // The fractional and quoted cases show that quantities aren't rounded or parsed from text.
  const std::vector<Case> cases = {
      {"no vendor", {{"po_number", "P"}, {"order_date", "d"}}},
      {"empty po_number", {{"vendor_id", vendor}, {"po_number", ""}, {"order_date", "d"}}},
      {"no order_date", {{"vendor_id", vendor}, {"po_number", "P"}}},
      {"lines not a list", {{"vendor_id", vendor}, {"po_number", "P"}, {"order_date", "d"},
                            {"lines", "x"}}},
      {"line not an object", with(json("x"))},
      {"fractional quantity", lineWith("quantity_ordered", 1.5)},
      {"quoted quantity", lineWith("quantity_ordered", "10")},
      {"quantity beyond 64 bits", lineWith("quantity_ordered", 9223372036854775808ULL)},
      {"bonus beyond 64 bits together",
       lineWith("quantity_bonus_external", std::numeric_limits<std::int64_t>::max())},
      {"numeric unit cost", lineWith("unit_cost", 1.5)},
      {"cost beyond a double", lineWith("unit_cost", "1e308")},
  };
  for (const Case& c : cases) {
    json body = c.body;
    // One unit at 1e308 still fits a double; ten make the line total infinite. The step is tied to
    // the case by its name, so renaming the case means changing this string too.
    if (c.name == "cost beyond a double") body["lines"][1]["quantity_ordered"] = 10;
    Response refused = server.post("/api/v1/purchase-orders", body, purchases);
    EXPECT_EQ(refused.status, 400) << c.name;
    EXPECT_EQ(refused.body, invalid) << c.name;
  }

  Response unknownVendor = createOrder("no-such-vendor", {good});
  EXPECT_EQ(unknownVendor.status, 400);
  EXPECT_EQ(unknownVendor.body, R"({"error":"Vendor not found","code":"INVALID_REQUEST"})");

  // A line of an unknown item fails the whole order.
  Response unknownItem = createOrder(vendor, {good, line("no-such-item", 1, "1")});
  EXPECT_EQ(unknownItem.status, 500);
  EXPECT_EQ(unknownItem.body, R"({"error":"Failed to add PO line","code":"DB_ERROR"})");
  EXPECT_TRUE(logged("insert PO line failed"));

  // Fails the very first write of an order, the header row.
  failOn("INSERT", "purchase_orders");
  Response header = createOrder(vendor, {good});
  EXPECT_EQ(header.status, 500);
  EXPECT_EQ(header.body, R"({"error":"Failed to create purchase order","code":"DB_ERROR"})");
  EXPECT_TRUE(logged("create PO failed"));
  // The INSERT failure must be lifted before the next case, or the order would stop at its header
  // and never reach the totals update.
  clearFailures();

  // The header row is inserted first and its totals are filled in by a later UPDATE, so this
  // failure strikes when rows already exist within the order's transaction.
  failOn("UPDATE", "purchase_orders");
  Response totals = createOrder(vendor, {good});
  EXPECT_EQ(totals.status, 500);
  EXPECT_EQ(totals.body, R"({"error":"Failed to update PO totals","code":"DB_ERROR"})");

  // Zero rows prove that the failures halfway through were rolled back: the unknown item came
  // after a header and a good line, and the totals failure after the header insert.
  EXPECT_EQ(countRows("purchase_orders"), 0);
  EXPECT_EQ(countRows("purchase_order_lines"), 0);
  EXPECT_EQ(countRows("sync_queue"), 0);
}

// Follows one receipt through lines, stock, order, sync queue and payables. The four lines cover a
// full delivery, a short one, one listed without a quantity and one not listed at all.
TEST_F(PurchasesTest, ReceiptPutsReceivedAndBonusUnitsIntoTheOrdersLocation) {
  setStock("loc-main", bread, 5);
  std::string id = createOrderId(
      vendor, {line(apple, 10, "1.250", 0, 2), line(bread, 10, "1.250", 1, 2),
               line(apple, 4, "2", 3, 1), line(bread, 6, "1")});
  std::vector<std::string> lines = lineIds(id);
  ASSERT_EQ(lines.size(), 4u);

  // Moves the clock so that the receipt time, 12:00:00 in the checks below, differs from the time
  // of creation.
  server.clock.advance(std::chrono::hours(2));
  Response received = receive(id, {{{"line_id", lines[0]}, {"quantity_received", 10}},
                                   {{"line_id", lines[1]}, {"quantity_received", 8}},  // short
                                   {{"line_id", lines[2]}}});  // no quantity: bonus only
  ASSERT_EQ(received.status, 200) << received.body;
  EXPECT_EQ(received.body_json(), (json{{"id", id}, {"status", "received"}}));

  // The effective cost is worked out again as the ordered total over the units that really came,
  // bonuses included.
  EXPECT_EQ(lineRow(lines[0]),
            (json{{"quantity_received", 10}, {"effective_unit_cost", "1.0416666666666667"}}));
  // 10 × 1.250 = 12.5 is still owed in full, but only 8 + 1 + 2 = 11 units came: 12.5 / 11 =
  // 1.1363636363636365.
  EXPECT_EQ(lineRow(lines[1]), (json{{"quantity_received", 8}, {"effective_unit_cost", "1.1363636363636365"}}));
  // Nothing but the bonus came: 4 × 2 = 8 spread over 3 + 1 units gives 2, the same as the unit
  // cost by coincidence of the numbers.
  EXPECT_EQ(lineRow(lines[2]), (json{{"quantity_received", 0}, {"effective_unit_cost", "2"}}));
  // An unlisted line keeps its null quantity and its cost from creation, and its 6 bread never
  // reach the stock, even though the order is now complete.
  EXPECT_EQ(lineRow(lines[3]), (json{{"quantity_received", nullptr}, {"effective_unit_cost", "1"}}));

  // Apple: 10 + 2 external, then 0 + 3 internal + 1 external; bread: 8 + 1 + 2 onto 5.
  EXPECT_EQ(stockRow("loc-main", apple), (json{{"quantity_on_hand", 16},
                                               {"quantity_purchased", 10},
                                               {"quantity_external_bonus", 3}}));
  // Only quantity_on_hand takes in every unit. Paid units and external bonuses have their own
  // columns; the internal bonus unit shows up only in the total, which is why 8 + 2 falls one
  // short of the 11 added.
  EXPECT_EQ(stockRow("loc-main", bread), (json{{"quantity_on_hand", 16},
                                               {"quantity_purchased", 8},
                                               {"quantity_external_bonus", 2}}));
  EXPECT_EQ(server.scalar("SELECT last_updated_at FROM inventory WHERE item_id = ?", {apple}),
            db::Value("2025-03-04 12:00:00"));
  EXPECT_EQ(server.rows("SELECT status, received_by, received_at FROM purchase_orders")[0],
            (json{{"status", "received"},
                  {"received_by", "user-purchases"},
                  {"received_at", "2025-03-04 12:00:00"}}));
  EXPECT_EQ(syncRows().back(), (json{{"table_name", "purchase_orders"},
                                     {"record_id", id},
                                     {"operation", "UPDATE"},
                                     {"payload", (json{{"id", id}, {"status", "received"}}).dump()}}));

  // The order is now what the payables count.
  Response payables = server.get("/api/v1/vendors/payables?vendor_id=" + vendor + "&to=2025-03-04",
                                 purchases);
  // Payables use the ordered totals, not the delivered quantities: 12.5 + 12.5 + 8 + 6 = 39, with
  // the short and the unlisted line at full price.
  EXPECT_EQ(payables.body_json()["total_purchases"], "39.0");

  // Even a receipt with no lines is refused now, so the status is what decides, not the content.
  // The two conflicts carry different codes, and the stock check after them shows that nothing
  // moved again.
  Response again = receive(id, json::array());
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, R"({"error":"PO already received","code":"PO_ALREADY_RECEIVED"})");
  Response update = server.put("/api/v1/purchase-orders/" + id, {{"notes", "late"}}, purchases);
  EXPECT_EQ(update.status, 409);
  EXPECT_EQ(update.body, R"({"error":"Cannot update a received PO","code":"PO_RECEIVED"})");
  EXPECT_EQ(stockRow("loc-main", apple)["quantity_on_hand"], 16);
}

TEST_F(PurchasesTest, ShortDeliveryRaisesTheEffectiveCost) {
  std::string id = createOrderId(vendor, {line(apple, 10, "1.250", 0, 2)},
                                 {{"location_id", "loc-store"}});
  std::string lineId = lineIds(id)[0];
  ASSERT_EQ(receive(id, {{{"line_id", lineId}, {"quantity_received", 8}}}).status, 200);
  // 12.5 / (8 + 2) = 1.25, up from 12.5 / 12 when all 12 units were expected.
  EXPECT_EQ(lineRow(lineId), (json{{"quantity_received", 8}, {"effective_unit_cost", "1.25"}}));
  EXPECT_EQ(stockRow("loc-store", apple), (json{{"quantity_on_hand", 10},
                                                {"quantity_purchased", 8},
                                                {"quantity_external_bonus", 2}}));
  // Stock goes to the order's own location; the default one gets no row at all.
  EXPECT_EQ(stockRow("loc-main", apple), json(nullptr));

  // A second order for the same item and place adds to the same stock row.
  std::string second = createOrderId(vendor, {line(apple, 1, "1")}, {{"location_id", "loc-store"}});
  ASSERT_EQ(receive(second, {{{"line_id", lineIds(second)[0]}, {"quantity_received", 1}}}).status,
            200);
  EXPECT_EQ(stockRow("loc-store", apple)["quantity_on_hand"], 11);
  // The second receipt found the existing row and added to it: 8 + 2, then 1, makes 11 in a single
  // row.
  EXPECT_EQ(countRows("inventory"), 1);

  // An empty receipt completes the order and moves nothing.
  std::string third = createOrderId(vendor, {line(bread, 5, "1")});
  ASSERT_EQ(receive(third, json::array()).status, 200);
  EXPECT_EQ(status(third), "received");
  EXPECT_EQ(stockRow("loc-main", bread), json(nullptr));
}

// A receipt is all or nothing. After each kind of refusal the same check compares stock, line,
// status and sync queue with the state before it.
TEST_F(PurchasesTest, RefusedReceiptsMoveNothing) {
  setStock("loc-main", apple, 5);
  std::string id = createOrderId(vendor, {line(apple, 10, "1"), line(bread, 3, "1")});
  std::string other = createOrderId(vendor, {line(apple, 1, "1")}, {{"po_number", "PO-2"}});
  std::vector<std::string> lines = lineIds(id);
  std::string foreignLine = lineIds(other)[0];
  // Creating the two orders has already queued rows, so later checks compare with this count
  // rather than with zero.
  std::size_t queued = syncRows().size();

  // Captures by reference, so it reads the ids and the baseline set above. Apple starts with 5 on
  // hand and bread has no row, which covers both an altered and a newly added stock row.
  auto expectUnchanged = [&](const std::string& what) {
    EXPECT_EQ(stockRow("loc-main", apple)["quantity_on_hand"], 5) << what;
    EXPECT_EQ(stockRow("loc-main", bread), json(nullptr)) << what;
    EXPECT_EQ(lineRow(lines[0])["quantity_received"], nullptr) << what;
    EXPECT_EQ(status(id), "draft") << what;
    EXPECT_EQ(syncRows().size(), queued) << what;
  };

  // A line of another order fails the whole receipt, the lines before it included.
  Response foreign = receive(id, {{{"line_id", lines[0]}, {"quantity_received", 10}},
                                  {{"line_id", foreignLine}, {"quantity_received", 1}}});
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(foreign.body, R"({"error":"PO line not found: )" + foreignLine +
                              R"(","code":"LINE_NOT_FOUND"})");
  expectUnchanged("foreign line");
  // A missing line_id is treated as an empty id, so the message ends after the colon instead of
  // reporting an invalid body.
  EXPECT_EQ(receive(id, {{{"quantity_received", 1}}}).body,
            R"({"error":"PO line not found: ","code":"LINE_NOT_FOUND"})");

  const std::string invalid = R"({"error":"Invalid request body","code":"INVALID_REQUEST"})";
  // These bodies are posted directly because receive() can only send a lines key. In the last one
  // the repeated line adds up to 4 + 6 = 10, exactly what was ordered, and is still refused, even
  // with another line between the two.
  for (const json& body : {
           json::object(),
           json{{"lines", nullptr}},
           json{{"lines", "all"}},
           json{{"lines", {{{"line_id", lines[0]}, {"quantity_received", 2.5}}}}},
           json{{"lines", {{{"line_id", lines[0]}, {"quantity_received", "10"}}}}},
           // The same line twice.
           json{{"lines", {{{"line_id", lines[0]}, {"quantity_received", 4}},
                           {{"line_id", lines[1]}, {"quantity_received", 3}},
                           {{"line_id", lines[0]}, {"quantity_received", 6}}}}},
       }) {
    Response refused =
        server.post("/api/v1/purchase-orders/" + id + "/receive", body, purchases);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body, invalid) << body;
    expectUnchanged(body.dump());
  }

  Response missing = receive("no-such-order", json::array());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"Purchase order not found","code":"NOT_FOUND"})");

  // Bread has no stock row yet, so this receipt has to insert one and runs into the forced
  // failure.
  failOn("INSERT", "inventory");
  Response stock = receive(id, {{{"line_id", lines[1]}, {"quantity_received", 3}}});
  EXPECT_EQ(stock.status, 500);
  EXPECT_EQ(stock.body, R"({"error":"Inventory update failed","code":"DB_ERROR"})");
  EXPECT_TRUE(logged("inventory update on receive failed"));
  expectUnchanged("stock failure");
  // The shared check looks only at the first line, so the received line is checked here: its
  // quantity must have been undone together with the stock.
  EXPECT_EQ(lineRow(lines[1])["quantity_received"], nullptr);
}

// Sends the same full receipt from several threads at once. Checking the status and marking the
// order received must act as one step; otherwise two requests could both see a draft and both add
// stock.
TEST_F(PurchasesTest, TwoReceiptsTogetherMoveStockOnce) {
  std::string id = createOrderId(vendor, {line(apple, 10, "1", 1, 1)});
  std::string lineId = lineIds(id)[0];
  constexpr int kReceipts = 4;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed. The index is captured by value because the loop goes on changing it.
  std::vector<int> statuses(kReceipts);
  std::vector<std::thread> clerks;
  for (int i = 0; i < kReceipts; ++i) {
    clerks.emplace_back([&, i] {
      statuses[i] = receive(id, {{{"line_id", lineId}, {"quantity_received", 10}}}).status;
    });
  }
  // Joining comes first, as the statuses may be read only once all threads have finished.
  for (std::thread& clerk : clerks) clerk.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kReceipts - 1);
  // One receipt's worth: 10 bought + 1 internal + 1 external = 12. A second one would make it 24.
  EXPECT_EQ(stockRow("loc-main", apple), (json{{"quantity_on_hand", 12},
                                               {"quantity_purchased", 10},
                                               {"quantity_external_bonus", 1}}));
}

// An update changes just the fields it names: po_number isn't sent and stays PO-1. Null is
// accepted for notes, but a number is not.
TEST_F(PurchasesTest, UpdateChangesTheHeaderUntilReceived) {
  std::string id = createOrderId(vendor, {line(apple, 1, "1")});
  std::string otherVendor = insertVendor("Other Vendor");

  Response updated = server.put("/api/v1/purchase-orders/" + id,
                                {{"vendor_id", otherVendor},
                                 {"invoice_number", "INV-7"},
                                 {"notes", nullptr},
                                 {"status", "ordered"}},
                                purchases);
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.body_json(), (json{{"id", id}, {"message", "Purchase order updated"}}));
  EXPECT_EQ(server.rows("SELECT vendor_id, invoice_number, po_number, status FROM purchase_orders")[0],
            (json{{"vendor_id", otherVendor},
                  {"invoice_number", "INV-7"},
                  {"po_number", "PO-1"},
                  {"status", "ordered"}}));
  // The payload of a header update carries the id alone, not the changed fields.
  EXPECT_EQ(syncRows().back()["payload"], (json{{"id", id}}).dump());

  Response unknownVendor =
      server.put("/api/v1/purchase-orders/" + id, {{"vendor_id", "no-such-vendor"}}, purchases);
  EXPECT_EQ(unknownVendor.status, 400);
  EXPECT_EQ(server.put("/api/v1/purchase-orders/" + id, {{"notes", 5}}, purchases).status, 400);
  Response missing = server.put("/api/v1/purchase-orders/no-such-order", json::object(), purchases);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"Purchase order not found","code":"NOT_FOUND"})");

  // Marked received by hand: no stock, and no later change or receipt.
  ASSERT_EQ(server.put("/api/v1/purchase-orders/" + id, {{"status", "received"}}, purchases).status,
            200);
  EXPECT_EQ(server.put("/api/v1/purchase-orders/" + id, {{"notes", "x"}}, purchases).status, 409);
  EXPECT_EQ(receive(id, {{{"line_id", lineIds(id)[0]}, {"quantity_received", 1}}}).status, 409);
  EXPECT_EQ(stockRow("loc-main", apple), json(nullptr));
}

// Dates are free text and sort as text, newest first by characters. Three orders are in day/month
// form or out of sequence to make this visible.
TEST_F(PurchasesTest, ListFiltersPagesAndSortsByOrderDateText) {
  std::string otherVendor = insertVendor("Other Vendor");
  struct Order {
    std::string vendor, date, status;
  };
  const std::vector<Order> orders = {
      {vendor, "2025-01-10", "draft"},      {vendor, "2025-03-01", "draft"},
      {otherVendor, "2025-02-01", "draft"}, {vendor, "2025-02-15", "ordered"},
      {vendor, "31/01/2025", "draft"},      {vendor, "01/02/2025", "draft"},
  };
  std::vector<std::string> ids;
  for (const Order& order : orders) {
    ids.push_back(createOrderId(order.vendor, json::array(), {{"order_date", order.date}}));
    if (order.status != "draft") {
      // New orders are always draft, so any other status is written straight into the row.
      exec("UPDATE purchase_orders SET status = ? WHERE id = ?", {order.status, ids.back()});
    }
  }
  // Belongs to another store but has this test's vendor, so only the store filter keeps it out. If
  // it leaked in, the total would be 7 and it would come second in the list.
  exec("INSERT INTO purchase_orders (id, supermarket_id, location_id, vendor_id, po_number, "
       "order_date) VALUES ('elsewhere', 'sm-other', 'l', ?, 'P', '2026-01-01')",
       {vendor});

  // Returns the dates of the page in reply order, with the total, which counts all matching orders
  // and not just those on the page.
  auto dates = [&](const std::string& query) {
    Response listed = server.get("/api/v1/purchase-orders" + query, purchases);
    EXPECT_EQ(listed.status, 200) << listed.body;
    std::vector<std::string> seen;
    // The parsed body needs a name: looping over ["data"] of a temporary would leave the loop
    // reading a destroyed object.
    json listedBody = listed.body_json();
    for (const json& row : listedBody["data"]) seen.push_back(row["order_date"]);
    return std::make_pair(seen, listed.body_json()["total"].get<int>());
  };
  using Dates = std::vector<std::string>;
  // '3' sorts after '2', and '2' after '0', so "31/01/2025" comes first and "01/02/2025" last,
  // whatever days they mean.
  EXPECT_EQ(dates(""), std::make_pair(Dates{"31/01/2025", "2025-03-01", "2025-02-15", "2025-02-01",
                                            "2025-01-10", "01/02/2025"},
                                      6));
  // The five drafts sort as 31/01/2025, 2025-03-01, 2025-02-01, 2025-01-10, 01/02/2025, so page 2
  // of two holds the third and fourth. The ordered one is filtered out before paging.
  EXPECT_EQ(dates("?status=draft&limit=2&page=2"),
            std::make_pair(Dates{"2025-02-01", "2025-01-10"}, 5));
  EXPECT_EQ(dates("?vendor_id=" + otherVendor), std::make_pair(Dates{"2025-02-01"}, 1));
  EXPECT_EQ(dates("?vendor_id=" + vendor + "&status=ordered"),
            std::make_pair(Dates{"2025-02-15"}, 1));
  EXPECT_EQ(dates("?status=none"), std::make_pair(Dates{}, 0));

  json first = server.get("/api/v1/purchase-orders?limit=1", manager).body_json()["data"][0];
  EXPECT_EQ(first["vendor_name"], "Gulf Foods");
  // The order dated "31/01/2025", fifth in the list above, heads the sorted result.
  EXPECT_EQ(first["id"], ids[4]);
  EXPECT_EQ(first["payment_status"], "unpaid");
}

}  // namespace
}  // namespace store::testing
