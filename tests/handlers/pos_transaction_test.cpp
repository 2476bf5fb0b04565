/*
 * Records sales through the till route and checks the reply against the rows written for the sale,
 * its lines, the stock, the receipt counter and the sync queue. Refused sales are checked by
 * comparing those tables before and after, since a sale must be stored whole or leave nothing
 * behind. Other tests cover the text form of amounts, receipt numbers over midnight, session cash
 * and tills selling at the same moment. Expected dates and receipt numbers depend on the fixture's
 * clock, so an added request can shift them.
 */
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "handlers/pos_fixture.h"

namespace store::testing {
namespace {

using namespace std::chrono_literals;

class Sale : public PosTest {
 protected:
  Response post(const json& body) { return pos("/api/v1/pos/transaction", body, cashier()); }

  // What a refused sale must leave untouched.
  struct Snapshot {
    // Whole inventory rows, so a change to reserved or sold counts is noticed as well as one to
    // the quantity on hand.
    json stock;
    json counters;
    std::int64_t sales, lines, queued;
    // Compares every member, so a field added to the struct takes part in the check without
    // further code.
    bool operator==(const Snapshot&) const = default;
  };
  // Stock is read in id order so that two snapshots line up row by row. The values are listed in
  // the order the members are declared.
  Snapshot snapshot() {
    return {server.rows("SELECT * FROM inventory ORDER BY id"),
            server.rows("SELECT * FROM receipt_sequences"), count("sales_transactions"),
            count("sales_transaction_lines"), count("sync_queue")};
  }
};

// Follows one sale through everything it writes. The lines come to 3 x 0.350, 2 x 12.500 and 4 x
// 0.250, and the same ids, names and amounts must appear in the reply, the stored rows and the
// sync payload.
TEST_F(Sale, ThreeLineSaleIsRecordedWhole) {
  const std::string milk = addItem({.nameEn = "Milk", .nameAr = "حليب", .price = "0.350"});
  const std::string rice =
      addItem({.nameEn = "Rice", .nameAr = "أرز", .price = "12.500", .onHand = 10, .reserved = 2});
  const std::string salt = addItem({.nameEn = "Salt & co", .nameAr = "ملح", .price = "0.250"});
  // Sends the optional fields as well, to see them stored as given, and a key the route does not
  // know, which must not cause a refusal.
  Response r = post({{"payment_method", "card"},
                     {"session_id", "s-1"},
                     {"box_number_id", "box-7"},
                     {"cash_received", "20.000"},
                     {"change_given", "0.500"},
                     {"online_order_id", "order-3"},
                     {"ignored_key", true},
                     {"lines",
                      {{{"item_id", milk}, {"sku", "628100"}, {"quantity", 3}},
                       {{"item_id", rice}, {"quantity", 2}},
                       {{"item_id", salt}, {"sku", ""}, {"quantity", 4}}}}});
  ASSERT_EQ(r.status, 201) << r.body;

  // Parsed with ordered_json because the plain json type sorts its keys and would hide the order
  // sent.
  ordered_json reply = ordered_json::parse(r.body);
  EXPECT_EQ(keysInOrder(reply),
            (std::vector<std::string>{"id", "lines", "payment_method", "receipt_number", "status",
                                      "total_amount"}));
  const std::string id = reply["id"];
  EXPECT_EQ(reply["receipt_number"], "MB01-20250304-0001");
  EXPECT_EQ(reply["payment_method"], "card");
  EXPECT_EQ(reply["status"], "completed");
  // 1.0499999999999998 + 25 + 1
  EXPECT_EQ(reply["total_amount"], "27.05");
  ASSERT_EQ(reply["lines"].size(), 3u);
  // Rice is sent without a code and salt with an empty one; both must come back as an empty
  // string.
  const struct {
    std::string item, sku, nameAr, nameEn;
    int quantity;
    std::string price, total;
  } expected[] = {{milk, "628100", "حليب", "Milk", 3, "0.350", "1.0499999999999998"},
                  {rice, "", "أرز", "Rice", 2, "12.500", "25"},
                  {salt, "", "ملح", "Salt & co", 4, "0.250", "1"}};
  std::vector<std::string> lineIDs;
  for (std::size_t i = 0; i < 3; ++i) {
    const ordered_json& line = reply["lines"][i];
    // The fields of a line keep their record order and capitals, unlike the sorted lower-case keys
    // around them.
    EXPECT_EQ(keysInOrder(line),
              (std::vector<std::string>{"ID", "ItemID", "SKU", "NameAr", "NameEn", "Quantity",
                                        "UnitPrice", "LineTotal"}));
    lineIDs.push_back(line["ID"]);
    EXPECT_EQ(line["ItemID"], expected[i].item);
    EXPECT_EQ(line["SKU"], expected[i].sku);
    EXPECT_EQ(line["NameAr"], expected[i].nameAr);
    EXPECT_EQ(line["NameEn"], expected[i].nameEn);
    EXPECT_EQ(line["Quantity"], expected[i].quantity);
    EXPECT_EQ(line["UnitPrice"], expected[i].price);
    EXPECT_EQ(line["LineTotal"], expected[i].total);
  }

  // Selects all columns, so a new column in the table also has to be added here. Amounts taken
  // from the request keep their text, such as 20.000, while the computed totals are in shortest
  // form.
  EXPECT_EQ(server.rows("SELECT * FROM sales_transactions"),
            json::parse(R"([{"id": ")" + id + R"(", "supermarket_id": "sm-test",
              "location_id": "loc-main", "cashier_id": "cashier-1",
              "receipt_number": "MB01-20250304-0001", "box_number_id": "box-7",
              "transaction_date": "2025-03-04 10:00:01", "subtotal": "27.05",
              "discount_amount": 0.0, "total_amount": "27.05", "payment_method": "card",
              "cash_received": "20.000", "change_given": "0.500", "status": "completed",
              "online_order_id": "order-3", "created_at": "2025-03-04 10:00:01",
              "voided_by": null, "voided_reason": null, "voided_reason_note": null,
              "voided_at": null}])"));
  json lines = server.rows(
      "SELECT id, transaction_id, supermarket_id, item_id, sku, name_ar, name_en, quantity, "
      "unit_price, line_total FROM sales_transaction_lines");
  ASSERT_EQ(lines.size(), 3u);
  // Lines are stored grouped by sale, not in insertion order: put them in the reply's order.
  std::sort(lines.begin(), lines.end(), [&](const json& a, const json& b) {
    // Gives a row's place in the reply. An id that is not in the reply gets position 3, sorts last
    // and then fails the comparison below.
    auto position = [&](const json& line) {
      return std::find(lineIDs.begin(), lineIDs.end(), line["id"].get<std::string>()) -
             lineIDs.begin();
    };
    return position(a) < position(b);
  });
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i], json({{"id", lineIDs[i]},
                              {"transaction_id", id},
                              {"supermarket_id", "sm-test"},
                              {"item_id", expected[i].item},
                              {"sku", expected[i].sku},
                              {"name_ar", expected[i].nameAr},
                              {"name_en", expected[i].nameEn},
                              {"quantity", expected[i].quantity},
                              {"unit_price", expected[i].price},
                              {"line_total", expected[i].total}}));
  }
  // Milk starts at 100, so three sold leave 97. Rice goes from 10 to 8 and its two reserved units
  // stay reserved.
  EXPECT_EQ(stock(milk)["quantity_on_hand"], 97);
  EXPECT_EQ(stock(milk)["quantity_sold"], 3);
  EXPECT_EQ(stock(rice)["quantity_on_hand"], 8);
  EXPECT_EQ(stock(rice)["quantity_reserved"], 2);
  EXPECT_EQ(stock(rice)["quantity_sold"], 2);
  EXPECT_EQ(text("SELECT last_updated_at FROM inventory WHERE item_id = ?", {salt}),
            "2025-03-04 10:00:01");

  json sync = syncRows();
  // The whole sale is queued as one record with its lines inside, not as one record per line.
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0]["table_name"], "sales_transactions");
  EXPECT_EQ(sync[0]["record_id"], id);
  EXPECT_EQ(sync[0]["operation"], "INSERT");
  // The payload's own keys are sorted; each line keeps its record order.
  ordered_json payload = ordered_json::parse(sync[0]["payload"].get<std::string>());
  EXPECT_EQ(keysInOrder(payload), (std::vector<std::string>{"id", "lines", "payment_method",
                                                            "receipt_number", "total_amount"}));
  // Comparing ordered_json values also compares the order of their keys.
  EXPECT_EQ(payload["lines"], reply["lines"]);
  EXPECT_EQ(payload["total_amount"], "27.05");
  // Searched in the raw text because parsing would turn the escaped ampersand back into a plain
  // one.
  EXPECT_NE(sync[0]["payload"].get<std::string>().find(R"("NameEn":"Salt \u0026 co")"),
            std::string::npos);
}

// Totals are worked out in floating point and written without rounding to the currency. So 3 x
// 0.350 shows its binary error, 2 x 500000 turns to exponent form, and a price counts only by its
// leading number: "3.5abc" is 3.5 and "not a price" is 0, giving 3.5 in all.
TEST_F(Sale, AmountsAreSQLiteDoublesInShortestText) {
  const struct {
    std::vector<std::pair<std::string, std::int64_t>> lines;  // price, quantity
    std::string total;
  } cases[] = {
      {{{"0.350", 3}}, "1.0499999999999998"},
      {{{"0.250", 4}}, "1"},
      {{{"0.1", 1}, {"0.2", 1}}, "0.30000000000000004"},
      {{{"500000", 2}}, "1e+06"},
      {{{"not a price", 2}, {"3.5abc", 1}}, "3.5"},
      {{{"0.00001", 5}}, "5e-05"},
  };
  for (const auto& c : cases) {
    json body{{"payment_method", "card"}, {"session_id", "s"}, {"lines", json::array()}};
    for (const auto& [price, quantity] : c.lines) {
      // Every line gets a new item with its own price, so no case depends on stock left by
      // another.
      body["lines"].push_back({{"item_id", addItem({.price = price})}, {"quantity", quantity}});
    }
    Response r = post(body);
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.body_json()["total_amount"], c.total) << body;
  }
  // The unusable price is stored as it was found, and the line simply counts for nothing.
  EXPECT_EQ(text("SELECT line_total FROM sales_transaction_lines WHERE unit_price = 'not a price'"),
            "0");
}

// Available stock is the quantity on hand less the reserved units, here 10 - 3 = 7. Eight are
// refused and seven can be sold.
TEST_F(Sale, StockCheckCountsReservedAndEarlierLines) {
  const std::string item = addItem({.onHand = 10, .reserved = 3});
  const Snapshot before = snapshot();

  Response over = post({{"payment_method", "cash"},
                        {"session_id", "s"},
                        {"lines", {{{"item_id", item}, {"quantity", 8}}}}});
  EXPECT_EQ(over.status, 409);
  EXPECT_EQ(over.body_json(),
            json({{"error", "Insufficient stock for item " + item + ": available=7, requested=8"},
                  {"code", "INSUFFICIENT_STOCK"},
                  {"details", {{"item_id", item}, {"available", 7}, {"requested", 8}}}}));

  // Two lines of one item: the second sees what the first left, and the first is undone.
  Response twice = post(
      {{"payment_method", "cash"},
       {"session_id", "s"},
       {"lines", {{{"item_id", item}, {"quantity", 6}}, {{"item_id", item}, {"quantity", 5}}}}});
  EXPECT_EQ(twice.status, 409);
  // After the first line takes 6, 10 - 6 - 3 = 1 is left for the second, which asks for 5.
  EXPECT_EQ(twice.body_json()["details"],
            json({{"item_id", item}, {"available", 1}, {"requested", 5}}));
  EXPECT_EQ(snapshot(), before);

  Response exact = post({{"payment_method", "cash"},
                         {"session_id", "s"},
                         {"lines", {{{"item_id", item}, {"quantity", 7}}}}});
  ASSERT_EQ(exact.status, 201) << exact.body;
  // The two refusals took no receipt number, so the first sale that succeeds still gets 0001.
  EXPECT_EQ(exact.body_json()["receipt_number"], "MB01-20250304-0001");
  EXPECT_EQ(stock(item)["quantity_on_hand"], 3);
  EXPECT_EQ(stock(item)["quantity_reserved"], 3);
}

// Runs a table of bad requests against one starting state. Malformed bodies get a general 400, bad
// quantities and unknown items get their own codes, too large a quantity gets 409, and rows that
// cannot be read give 500.
TEST_F(Sale, RefusedSalesChangeNothing) {
  const std::string item = addItem({.price = "1.000", .onHand = 5});
  const std::string noPrice = addItem({.storeItem = false});
  const std::string weighed = addItem();
  exec("UPDATE inventory SET quantity_on_hand = 2.5 WHERE item_id = ?", {weighed});
  const json good = {{"item_id", item}, {"quantity", 1}};
  auto sale = [&](json lines) {
    return json{{"payment_method", "cash"}, {"session_id", "s"}, {"lines", std::move(lines)}};
  };
  // Puts a valid line in front of the bad one, so a refusal found at the second line has to undo
  // the first. That is also why the stock message says 4 are available and not 5.
  auto withLine = [&](json line) { return sale({good, std::move(line)}); };
  auto error = [](const std::string& message, const std::string& code) {
    return json{{"error", message}, {"code", code}};
  };
  const json invalid = error("Invalid request body", "INVALID_REQUEST");

  // The body is kept as text so that a case can hold broken JSON or a number too large for the
  // json type's integers. 18446744073709551616 is 2^64 and is refused as malformed, while
  // 8589934592 is 2^33, fits in 64 bits and must reach the stock check uncut; reduced to 32 bits
  // it would be 0.
  const struct {
    std::string name;
    std::string body;
    int status;
    json reply;
  } cases[] = {
      {"not json", "{", 400, invalid},
      {"no lines", sale(json::array()).dump(), 400, invalid},
      {"lines null", sale(nullptr).dump(), 400, invalid},
      {"lines not a list", sale(good).dump(), 400, invalid},
      {"line not an object", sale({good, 5}).dump(), 400, invalid},
      {"no payment method", json{{"session_id", "s"}, {"lines", {good}}}.dump(), 400, invalid},
      {"empty payment method",
       json{{"payment_method", ""}, {"session_id", "s"}, {"lines", {good}}}.dump(), 400, invalid},
      {"no session", json{{"payment_method", "cash"}, {"lines", {good}}}.dump(), 400, invalid},
      {"session not text",
       json{{"payment_method", "cash"}, {"session_id", 7}, {"lines", {good}}}.dump(), 400, invalid},
      {"fractional quantity", withLine({{"item_id", item}, {"quantity", 1.5}}).dump(), 400,
       invalid},
      {"quoted quantity", withLine({{"item_id", item}, {"quantity", "2"}}).dump(), 400, invalid},
      {"quantity beyond 64 bits",
       R"({"payment_method":"cash","session_id":"s","lines":[{"item_id":")" + item +
           R"(","quantity":18446744073709551616}]})",
       400, invalid},
      {"item id not text", withLine({{"item_id", 12}, {"quantity", 1}}).dump(), 400, invalid},
      {"zero quantity", withLine({{"item_id", item}, {"quantity", 0}}).dump(), 400,
       error("Invalid quantity for item " + item, "INVALID_QUANTITY")},
      {"negative quantity", withLine({{"item_id", item}, {"quantity", -1}}).dump(), 400,
       error("Invalid quantity for item " + item, "INVALID_QUANTITY")},
      {"no quantity", withLine({{"item_id", item}}).dump(), 400,
       error("Invalid quantity for item " + item, "INVALID_QUANTITY")},
      {"unknown item", withLine({{"item_id", "nope"}, {"quantity", 1}}).dump(), 400,
       error("Item nope not in inventory", "ITEM_NOT_IN_INVENTORY")},
      {"no item id", withLine({{"quantity", 1}}).dump(), 400,
       error("Item  not in inventory", "ITEM_NOT_IN_INVENTORY")},
      {"quantity beyond 32 bits", withLine({{"item_id", item}, {"quantity", 8589934592LL}}).dump(),
       409,
       json{
           {"error", "Insufficient stock for item " + item + ": available=4, requested=8589934592"},
           {"code", "INSUFFICIENT_STOCK"},
           {"details", {{"item_id", item}, {"available", 4}, {"requested", 8589934592LL}}}}},
      {"no store price", withLine({{"item_id", noPrice}, {"quantity", 1}}).dump(), 500,
       error("Item lookup failed", "DB_ERROR")},
      {"fractional stock", withLine({{"item_id", weighed}, {"quantity", 1}}).dump(), 500,
       error("Inventory lookup failed", "DB_ERROR")},
  };

  // Taken after all the items are set up, as adding one later would change the stock rows being
  // compared.
  const Snapshot before = snapshot();
  const std::string token = cashier();
  for (const auto& c : cases) {
    server.clock.advance(1s);
    Response r = server.request("POST", "/api/v1/pos/transaction", c.body,
                                {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(r.body_json(), c.reply) << c.name;
    // Checked after each case, so that a failure names the request that left something behind.
    EXPECT_EQ(snapshot(), before) << c.name;
  }

  // None of them took a receipt number.
  Response r = post(sale({good}));
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.body_json()["receipt_number"], "MB01-20250304-0001");
}

// There are 2000 lines of one unit against 1999 in stock, so only the last line fails and
// everything before it has to be undone.
TEST_F(Sale, EnormousBasketIsAllOrNothing) {
  const std::string item = addItem({.price = "0.100", .onHand = 1999});
  json lines = json::array();
  for (int i = 0; i < 2000; ++i) lines.push_back({{"item_id", item}, {"quantity", 1}});
  Response refused = post({{"payment_method", "cash"}, {"session_id", "s"}, {"lines", lines}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body_json()["details"],
            json({{"item_id", item}, {"available", 0}, {"requested", 1}}));
  EXPECT_EQ(onHand(item), 1999);
  EXPECT_EQ(count("sales_transaction_lines"), 0);

  // With one line fewer the basket matches the stock exactly and empties it.
  lines.erase(lines.begin());
  Response sold = post({{"payment_method", "cash"}, {"session_id", "s"}, {"lines", lines}});
  ASSERT_EQ(sold.status, 201);
  EXPECT_EQ(sold.body_json()["lines"].size(), 1999u);
  EXPECT_EQ(onHand(item), 0);
  EXPECT_EQ(count("sales_transaction_lines"), 1999);
}

TEST_F(Sale, ReceiptNumbersHaveNoGapsAndRestartEachUtcDay) {
  const std::string item = addItem({.onHand = 1000});
  const std::string token = cashier();
  // Answers the receipt number, or the status as text for a refused sale, so that both kinds of
  // outcome fit in one comparison.
  auto receipt = [&](std::int64_t quantity) {
    Response r = sell({{item, quantity}}, token);
    return r.status == 201 ? r.body_json()["receipt_number"].get<std::string>()
                           : std::to_string(r.status);
  };
  EXPECT_EQ(receipt(1), "MB01-20250304-0001");
  EXPECT_EQ(receipt(0), "400");
  EXPECT_EQ(receipt(5000), "409");
  // The number follows straight on from 0001, although two refused sales came between.
  EXPECT_EQ(receipt(1), "MB01-20250304-0002");

  // Set two seconds before midnight because the clock moves on by one second with each sale: the
  // next falls at 23:59:59 and the one after at 00:00:00, where the count starts again.
  server.clock.set(TimePoint(std::chrono::sys_days(std::chrono::year(2025) / 3 / 4) + 24h) - 2s);
  EXPECT_EQ(receipt(1), "MB01-20250304-0003");  // 23:59:59
  EXPECT_EQ(receipt(1), "MB01-20250305-0001");  // 00:00:00 of the next day
  EXPECT_EQ(text("SELECT transaction_date FROM sales_transactions WHERE receipt_number = ?",
                 {"MB01-20250305-0001"}),
            "2025-03-05 00:00:00");
}

// The receipt number needs the code of the location, so without that row no sale can go through,
// and neither the counter nor the stock may change.
TEST_F(Sale, MissingLocationRowFailsEverySale) {
  exec("DELETE FROM locations");
  const std::string item = addItem();
  Response r = sell({{item, 1}}, cashier());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body_json(),
            json({{"error", "Failed to generate receipt number"}, {"code", "RECEIPT_ERROR"}}));
  EXPECT_EQ(count("receipt_sequences"), 0);
  EXPECT_EQ(onHand(item), 100);
  bool logged = false;
  // The reply gives only a general message; the log line is where the cause can be read. Lines
  // without a msg field are passed over.
  for (const json& line : server.logLines()) {
    if (line.value("msg", "") == "receipt number generation failed") {
      logged = line["level"] == "error" &&
               line.value("error", "").starts_with("failed to get location code");
    }
  }
  EXPECT_TRUE(logged);
}

TEST_F(Sale, CashSaleAddsToTheNamedSessionOnly) {
  const std::string item = addItem({.price = "0.350"});
  const std::string token = cashier();
  Response opened =
      pos("/api/v1/pos/session/open", {{"terminal_id", "T"}, {"opening_cash", "5"}}, token);
  const std::string session = opened.body_json()["id"];
  // Reads the row again on each call, so every check sees the figure after the latest sale.
  auto expected = [&] { return server.scalar("SELECT expected_cash FROM pos_sessions"); };

  ASSERT_EQ(sell({{item, 1}}, token, "Cash", session).status, 201);
  ASSERT_EQ(sell({{item, 1}}, token, "card", session).status, 201);
  // Neither sale counted: "Cash" with a capital is not the method "cash", and the other was paid
  // by card. The column stays null until a cash sale is added, so the opening 5 is not part of it.
  EXPECT_TRUE(db::isNull(expected()));
  ASSERT_EQ(sell({{item, 3}}, token, "cash", session).status, 201);
  EXPECT_EQ(expected(), db::Value(1.0499999999999998));
  ASSERT_EQ(sell({{item, 1}}, token, "cash", session).status, 201);
  // The sum is built in the same order as the sales, because the comparison is exact and
  // floating-point rounding depends on that order.
  EXPECT_EQ(expected(), db::Value(1.0499999999999998 + 0.35));
  // Another cashier's cash sale naming the session also adds to it; an unknown session is no
  // obstacle to the sale.
  ASSERT_EQ(sell({{item, 2}}, cashier("cashier-2"), "cash", session).status, 201);
  EXPECT_EQ(expected(), db::Value(1.0499999999999998 + 0.35 + 0.7));
  EXPECT_EQ(sell({{item, 1}}, token, "cash", "no-such-session").status, 201);
}

// Twelve tills each ask for one of five units. Exactly five may succeed; selling a unit twice
// would show as a sixth sale or as negative stock.
TEST_F(Sale, SimultaneousSalesOfTheLastUnits) {
  const std::string item = addItem({.onHand = 5});
  // Atomic because the threads count at the same time. A reply with another status is counted in
  // neither, so the totals of 5 and 7 would not be reached.
  std::atomic<int> sold{0}, refused{0};
  std::vector<std::thread> tills;
  const std::string token = cashier();
  for (int i = 0; i < 12; ++i) {
    tills.emplace_back([&] {
      Response r = server.post("/api/v1/pos/transaction",
                               {{"payment_method", "cash"},
                                {"session_id", "s"},
                                {"lines", {{{"item_id", item}, {"quantity", 1}}}}},
                               token);
      if (r.status == 201) ++sold;
      if (r.status == 409) ++refused;
    });
  }
  for (auto& till : tills) till.join();
  EXPECT_EQ(sold, 5);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(onHand(item), 0);
  json receipts = server.rows("SELECT receipt_number FROM sales_transactions ORDER BY 1");
  ASSERT_EQ(receipts.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // Numbers 0001 to 0005 each appear once, so no two tills shared a number and none was skipped.
    // They have equal width, so sorting them as text puts them in order.
    EXPECT_EQ(receipts[i]["receipt_number"], "MB01-20250304-000" + std::to_string(i + 1));
  }
}

}  // namespace
}  // namespace store::testing
