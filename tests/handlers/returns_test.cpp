/*
 * Drives the recording and searching of returned goods through the HTTP API, and checks the
 * replies together with the rows, stock figures and sync entries they leave behind. Tests
 * typically add items, sell them where a sale is needed, and then post returns through
 * processReturn, which moves the test clock one second so that return dates are distinct and
 * predictable. Refused and failed requests are checked for leaving no trace. The search tests
 * build on the same helper: their fixture records four named returns, and each query is then
 * checked by the names it finds, newest first.
 */
#include <atomic>
#include <thread>

#include "handlers/pos_fixture.h"

namespace store::testing {
namespace {

using namespace std::chrono_literals;

class Returns : public PosTest {
 protected:
  // An empty token means a supervisor's. The clock moves before the post, so two returns made
  // through this method do not share a date, which the newest-first checks of the search rely on.
  Response processReturn(const json& body, const std::string& token = "") {
    server.clock.advance(1s);
    return server.post("/api/v1/returns", body, token.empty() ? supervisor() : token);
  }
};

TEST_F(Returns, GoodReturnGoesBackOnTheShelfAtTodaysPrice) {
  const std::string item = addItem({.price = "1.500", .onHand = 10});
  const std::string sale = saleOf({{item, 5}});
  // The price changes after the sale to show which one is refunded: 2 x 1.750 = 3.5 at today's
  // price, where the sale's price would give 3.
  exec("UPDATE supermarket_items SET selling_price = '1.750' WHERE item_id = ?", {item});

  Response r = processReturn({{"transaction_id", sale},
                              {"item_id", item},
                              {"sku", "628"},
                              {"quantity", 2},
                              {"reason", "broken seal"},
                              {"resolution", "cash_refund"}});
  ASSERT_EQ(r.status, 201) << r.body;
  json reply = r.body_json();
  const std::string id = reply["id"];
  EXPECT_EQ(reply, json({{"id", id},
                         {"item_id", item},
                         {"quantity", 2},
                         {"is_defective", false},
                         {"resolution", "cash_refund"},
                         {"refund_amount", "3.5"},
                         {"return_date", "2025-03-04T10:00:02Z"}}));
  // The stored return date is the same instant as in the reply, but written with a space and a "
  // +0000 UTC" ending instead of the T and Z form.
  EXPECT_EQ(server.rows("SELECT * FROM returns"), json::parse(R"([{"id": ")" + id +
                                                              R"(", "supermarket_id": "sm-test",
              "location_id": "loc-main", "transaction_id": ")" +
                                                              sale + R"(",
              "item_id": ")" + item + R"(", "sku": "628", "quantity": 2, "is_defective": 0,
              "reason": "broken seal", "resolution": "cash_refund", "refund_amount": "3.5",
              "exchange_item_id": null, "exchange_sku": null, "exchange_quantity": null,
              "exchange_price_difference": null, "processed_by": "supervisor-1",
              "return_date": "2025-03-04 10:00:02 +0000 UTC",
              "created_at": "2025-03-04 10:00:02"}])"));
  // Ten in stock less five sold plus two returned gives 7.
  EXPECT_EQ(stock(item)["quantity_on_hand"], 7);
  EXPECT_EQ(stock(item)["quantity_returned"], 2);
  EXPECT_EQ(stock(item)["quantity_defective"], 0);
  // The sale comes before the return, so the return's entry is looked for at the end of the queue.
  // The payload is compared as text, which makes its alphabetical key order part of the check.
  json sync = syncRows();
  EXPECT_EQ(sync.back()["table_name"], "returns");
  EXPECT_EQ(sync.back()["operation"], "INSERT");
  EXPECT_EQ(sync.back()["payload"], R"({"id":")" + id + R"(","is_defective":false,"item_id":")" +
                                        item +
                                        R"(","quantity":2,"refund_amount":"3.5",)"
                                        R"("resolution":"cash_refund"})");
}

TEST_F(Returns, DefectiveReturnAndExchanges) {
  const std::string item = addItem({.price = "2", .onHand = 4});
  const std::string replacement = addItem({.onHand = 1});
  // Without a store item there is no selling price to refund.
  const std::string unpriced = addItem({.onHand = 0, .storeItem = false});

  Response defective = processReturn({{"item_id", item},
                                      {"quantity", 3},
                                      {"is_defective", true},
                                      {"resolution", "exchange"},
                                      {"exchange_item_id", replacement},
                                      {"exchange_sku", "X-1"},
                                      {"exchange_quantity", 2},
                                      {"exchange_price_difference", "0.500"}});
  ASSERT_EQ(defective.status, 201) << defective.body;
  EXPECT_EQ(defective.body_json()["refund_amount"], "6");
  EXPECT_EQ(defective.body_json()["is_defective"], true);
  // Defective goods do not go back on the shelf: on hand stays 4, while the 3 pieces count both as
  // returned and as defective.
  EXPECT_EQ(stock(item), json({{"quantity_on_hand", 4},
                               {"quantity_reserved", 0},
                               {"quantity_sold", 0},
                               {"quantity_returned", 3},
                               {"quantity_defective", 3}}));
  // No stock test for the replacement: on hand may go below zero.
  EXPECT_EQ(stock(replacement)["quantity_on_hand"], -1);
  // The replacement is booked like a sale: 1 - 2 leaves -1 on hand, and 2 are added to sold.
  EXPECT_EQ(stock(replacement)["quantity_sold"], 2);
  // The price difference is stored as it was sent, with its trailing zeros, unlike the refund,
  // which was computed as "6".
  EXPECT_EQ(server.rows("SELECT is_defective, exchange_item_id, exchange_sku, exchange_quantity, "
                        "exchange_price_difference FROM returns"),
            json::parse(R"([{"is_defective": 1, "exchange_item_id": ")" + replacement +
                        R"(", "exchange_sku": "X-1", "exchange_quantity": 2,
                          "exchange_price_difference": "0.500"}])"));

  // An exchange without both replacement fields, and a refund naming a replacement, move only
  // the returned goods. An item without a store price is refunded "0.000".
  for (const json& body : {json{{"item_id", unpriced},
                                {"quantity", 1},
                                {"resolution", "exchange"},
                                {"exchange_item_id", replacement}},
                           json{{"item_id", unpriced},
                                {"quantity", 1},
                                {"resolution", "exchange"},
                                {"exchange_quantity", 1}},
                           json{{"item_id", unpriced},
                                {"quantity", 1},
                                {"resolution", "cash_refund"},
                                {"exchange_item_id", replacement},
                                {"exchange_quantity", 1}}}) {
    Response r = processReturn(body);
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.body_json()["refund_amount"], "0.000");
  }
  EXPECT_EQ(stock(replacement)["quantity_on_hand"], -1);
  // The three returns above are not defective, so each puts one piece back on the shelf: 0 + 3 =
  // 3. The replacement stays at -1 because none of them deducted it.
  EXPECT_EQ(stock(unpriced)["quantity_on_hand"], 3);
}

TEST_F(Returns, NoMoreThanTheSaleSold) {
  const std::string item = addItem({.onHand = 10});
  const std::string other = addItem({.onHand = 10});
  const std::string sale = saleOf({{item, 5}});
  // A return without a sale is not checked at all.
  ASSERT_EQ(
      processReturn({{"item_id", item}, {"quantity", 50}, {"resolution", "cash_refund"}}).status,
      201);
  ASSERT_EQ(processReturn({{"transaction_id", sale},
                           {"item_id", item},
                           {"quantity", 3},
                           {"resolution", "cash_refund"}})
                .status,
            201);
  // Taken after the two accepted returns, so that the refused requests below can be shown to
  // change neither the stock nor the table.
  const std::int64_t stockBefore = onHand(item);
  const std::int64_t returnsBefore = count("returns");

  // Three of the five sold are already back, and 3 + 3 = 6 exceeds 5. The details give all three
  // numbers, so a client can work out that 2 may still be returned.
  Response excess = processReturn({{"transaction_id", sale},
                                   {"item_id", item},
                                   {"quantity", 3},
                                   {"resolution", "cash_refund"}});
  EXPECT_EQ(excess.status, 409);
  EXPECT_EQ(excess.body_json(),
            json({{"error", "Return quantity exceeds sold quantity"},
                  {"code", "EXCESS_RETURN"},
                  {"details", {{"sold", 5}, {"already_returned", 3}, {"requested", 3}}}}));
  // The cases are an item that was not in the sale, an unknown sale and an empty sale id. The
  // empty id is not treated as absent, which would have skipped the check and accepted the return.
  for (const json& body : {json{{"transaction_id", sale},
                                {"item_id", other},
                                {"quantity", 1},
                                {"resolution", "cash_refund"}},
                           json{{"transaction_id", "no-such-sale"},
                                {"item_id", item},
                                {"quantity", 1},
                                {"resolution", "cash_refund"}},
                           json{{"transaction_id", ""},
                                {"item_id", item},
                                {"quantity", 1},
                                {"resolution", "cash_refund"}}}) {
    Response r = processReturn(body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body_json(), json({{"error", "Item not found in this transaction"},
                                   {"code", "ITEM_NOT_IN_TRANSACTION"}}));
  }
  EXPECT_EQ(onHand(item), stockBefore);
  EXPECT_EQ(count("returns"), returnsBefore);

  // The rest of the sale can still come back, also once the sale is voided.
  ASSERT_EQ(
      server.post("/api/v1/pos/transaction/" + sale + "/void", {{"void_reason", "x"}}, supervisor())
          .status,
      200);
  // Returning exactly the remainder is allowed: 3 + 2 = 5. An exchange that names no replacement
  // is accepted as well.
  EXPECT_EQ(processReturn({{"transaction_id", sale},
                           {"item_id", item},
                           {"quantity", 2},
                           {"resolution", "exchange"}})
                .status,
            201);
}

TEST_F(Returns, SimultaneousReturnsCannotExceedTheSale) {
  const std::string item = addItem({.onHand = 10});
  const std::string sale = saleOf({{item, 2}});
  // The threads update these counters at the same time, so plain integers would be a data race.
  std::atomic<int> accepted{0}, refused{0};
  std::vector<std::thread> counters;
  // The token is made once before the threads start, and they post directly instead of through
  // processReturn, which would move the shared clock from eight threads at once.
  const std::string token = supervisor();
  for (int i = 0; i < 8; ++i) {
    counters.emplace_back([&] {
      Response r = server.post("/api/v1/returns",
                               {{"transaction_id", sale},
                                {"item_id", item},
                                {"quantity", 1},
                                {"resolution", "cash_refund"}},
                               token);
      if (r.status == 201) ++accepted;
      if (r.status == 409) ++refused;
    });
  }
  // The threads hold references to local variables, so all must have ended before the counters are
  // read and before the test returns.
  for (auto& counter : counters) counter.join();
  // Two accepted and six refused account for all eight requests, so none ended with another status
  // such as a database error. If checking and inserting were not one step, several requests could
  // each see the last piece as still returnable.
  EXPECT_EQ(accepted, 2);
  EXPECT_EQ(refused, 6);
  EXPECT_EQ(integer("SELECT SUM(quantity) FROM returns"), 2);
}

TEST_F(Returns, BadRequestsChangeNothing) {
  const std::string item = addItem({.onHand = 10});
  // Starts from a valid body and overwrites the given fields, so a case is refused for its one
  // change. A null value is stored as null and does not remove the field.
  auto with = [&](json changes) {
    json body{{"item_id", item}, {"quantity", 1}, {"resolution", "cash_refund"}};
    body.update(changes);
    return body;
  };
  // The quantity must be a whole number above zero, and the resolution must match in case. Types
  // are not converted: 1 is no boolean for is_defective, and the price difference must be a
  // string, not a number. The last case is valid JSON but not an object.
  json cases[] = {
      with({{"quantity", 0}}),
      with({{"quantity", -1}}),
      with({{"quantity", 1.5}}),
      with({{"quantity", "1"}}),
      with({{"quantity", nullptr}}),
      with({{"item_id", ""}}),
      with({{"item_id", nullptr}}),
      with({{"resolution", "refund"}}),
      with({{"resolution", "Exchange"}}),
      with({{"resolution", nullptr}}),
      with({{"is_defective", "yes"}}),
      with({{"is_defective", 1}}),
      with({{"transaction_id", 5}}),
      with({{"exchange_quantity", 1.5}}),
      with({{"exchange_quantity", -2}}),
      with({{"exchange_price_difference", 0.5}}),
      json::array(),
  };
  for (const json& body : cases) {
    Response r = processReturn(body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body_json(), json({{"error", "Invalid request body"}, {"code", "INVALID_REQUEST"}}))
        << body;
  }
  // The body is valid here, so the refusal is due to the cashier's role alone.
  Response cashierTry = processReturn(with(json::object()), cashier());
  EXPECT_EQ(cashierTry.status, 403);
  EXPECT_EQ(onHand(item), 10);
  EXPECT_EQ(count("returns"), 0);
  // A sync entry for a return that was not recorded would announce something that does not exist,
  // so the queue has to be empty too.
  EXPECT_EQ(count("sync_queue"), 0);
}

TEST_F(Returns, FailedExchangeDeductionUndoesTheReturn) {
  const std::string item = addItem({.onHand = 10});
  const std::string replacement = addItem({.onHand = 10});
  // The trigger fails an update of the replacement's stock row and no other, so the returned
  // item's own update can succeed. SQLite's ABORT undoes just the statement it interrupts; earlier
  // changes of the transaction are undone only if the handler rolls back. The id is joined into
  // the text because a trigger cannot contain bound parameters.
  exec("CREATE TRIGGER refuse_exchange BEFORE UPDATE ON inventory WHEN NEW.item_id = '" +
       replacement + "' BEGIN SELECT RAISE(ABORT, 'stock row locked'); END");
  Response r = processReturn({{"item_id", item},
                              {"quantity", 2},
                              {"resolution", "exchange"},
                              {"exchange_item_id", replacement},
                              {"exchange_quantity", 1}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body_json(),
            json({{"error", "Exchange inventory adjustment failed"}, {"code", "DB_ERROR"}}));
  // The returned item shows neither the 2 pieces on hand nor the returned count, so the return and
  // the exchange succeed or fail together.
  EXPECT_EQ(stock(item)["quantity_on_hand"], 10);
  EXPECT_EQ(stock(item)["quantity_returned"], 0);
  EXPECT_EQ(count("returns"), 0);
  EXPECT_EQ(count("sync_queue"), 0);
}

class SearchReturns : public Returns {
 protected:
  // The data is built in the constructor, where ASSERT macros cannot be used because they need a
  // function returning void. The step that asserts is therefore in returnID.
  SearchReturns() {
    milk = addItem({.nameEn = "Milk", .nameAr = "حليب", .onHand = 100});
    rice = addItem({.nameEn = "Rice", .nameAr = "أرز", .onHand = 100});
    exec(
        "INSERT INTO box_numbers (id, supermarket_id, box_number, first_name_ar, last_name_ar, "
        "phone, civil_id) VALUES ('member-1', 'sm-test', 42, 'a', 'b', '1', '2')");
    // This sale is linked to the member with box number 42 and contains both items. The next sale
    // has no member, which is what separates the two in the box number search.
    Response member = pos(
        "/api/v1/pos/transaction",
        {{"payment_method", "cash"},
         {"session_id", "s"},
         {"box_number_id", "member-1"},
         {"lines", {{{"item_id", milk}, {"quantity", 5}}, {{"item_id", rice}, {"quantity", 5}}}}},
        cashier());
    memberSale = member.body_json()["id"];
    memberReceipt = member.body_json()["receipt_number"];
    otherSale = sell({{milk, 5}}, cashier()).body_json()["id"];

    // The order matters: each return is one second later than the one before, so d is the newest.
    // The four differ in sale, item and sku, and d belongs to no sale at all.
    returnID("a", memberSale, milk, "M1");
    returnID("b", memberSale, rice, "R1");
    returnID("c", otherSale, milk, "M1");
    returnID("d", "", milk, "M1");
    // A return of another store, and one whose item row is gone: never listed.
    exec(
        "INSERT INTO returns (id, supermarket_id, transaction_id, item_id, sku, quantity, "
        "resolution, return_date) VALUES ('foreign', 'sm-other', ?, ?, 'M1', 1, 'cash_refund', "
        "'2025-03-04 12:00:00 +0000 UTC')",
        {memberSale, milk});
    exec(
        "INSERT INTO returns (id, supermarket_id, transaction_id, item_id, sku, quantity, "
        "resolution, return_date) VALUES ('orphan', 'sm-test', ?, 'no-item', 'M1', 1, "
        "'cash_refund', '2025-03-04 12:00:00 +0000 UTC')",
        {memberSale});
  }

  // Records a return through the API and remembers its id under a short name.
  void returnID(const std::string& name, const std::string& sale, const std::string& item,
                const std::string& sku) {
    json body{{"item_id", item}, {"quantity", 1}, {"sku", sku}, {"resolution", "cash_refund"}};
    // The field is left out for a return without a sale, since an empty transaction_id would be
    // refused.
    if (!sale.empty()) body["transaction_id"] = sale;
    Response r = processReturn(body);
    ASSERT_EQ(r.status, 201) << r.body;
    ids[r.body_json()["id"]] = name;
  }

  // The query is passed with its question mark. An id that returnID did not record comes out as an
  // empty name, so a row that should be hidden makes the comparison fail.
  std::vector<std::string> search(const std::string& query) {
    Response r = server.get("/api/v1/returns/search" + query, supervisor());
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> names;
    // The parsed body needs a name of its own: looping over a member of a temporary would leave
    // the loop reading a destroyed object before C++23.
    const json body = r.body_json();
    for (const json& row : body["data"]) names.push_back(ids[row["id"]]);
    return names;
  }

  std::string milk, rice, memberSale, memberReceipt, otherSale;
  std::map<std::string, std::string> ids;
};

TEST_F(SearchReturns, FiltersCombineAndNewestComeFirst) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(search(""), (Names{"d", "c", "b", "a"}));
  EXPECT_EQ(search("?receipt=" + memberReceipt), (Names{"b", "a"}));
  EXPECT_EQ(search("?receipt=" + memberReceipt + "&sku=M1"), (Names{"a"}));
  // The box number leads through the member to the sale and its returns. It is compared as a
  // number, so 42.0 finds the same rows as 42.
  EXPECT_EQ(search("?box_number=42"), (Names{"b", "a"}));
  EXPECT_EQ(search("?box_number=42.0"), (Names{"b", "a"}));
  EXPECT_EQ(search("?box_number=43"), Names{});
  EXPECT_EQ(search("?sku=M1"), (Names{"d", "c", "a"}));
  // The sku is matched with its case, so "m1" does not find "M1".
  EXPECT_EQ(search("?sku=m1"), Names{});
  EXPECT_EQ(search("?receipt=nothing"), Names{});
  // An empty receipt means no filter, whereas an unknown one finds nothing.
  EXPECT_EQ(search("?receipt="), (Names{"d", "c", "b", "a"}));
  // Pages count from 1: with two rows a page, the second page skips d and c.
  EXPECT_EQ(search("?limit=2&page=2"), (Names{"b", "a"}));
  EXPECT_EQ(search("?limit=500"), (Names{"d", "c", "b", "a"}));
}

TEST_F(SearchReturns, RowsCarryEveryColumnAndTheItemNames) {
  Response r = server.get("/api/v1/returns/search?sku=R1", supervisor());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(keysInOrder(r.body), (std::vector<std::string>{"data"}));
  json row = r.body_json()["data"][0];
  EXPECT_EQ(row["name_en"], "Rice");
  EXPECT_EQ(row["name_ar"], "أرز");
  EXPECT_EQ(row["quantity"], 1);
  // A search row shows the flag as the stored 0, while the reply to a new return gives it as
  // false.
  EXPECT_EQ(row["is_defective"], 0);
  // Return b was the second one recorded, one second after a, and this fixed time depends on how
  // many sales and returns the constructor makes before it.
  EXPECT_EQ(row["return_date"], "2025-03-04 10:00:04 +0000 UTC");
  EXPECT_TRUE(row["exchange_item_id"].is_null());
  EXPECT_EQ(row.size(), 20u);  // the 18 columns of a return and the two names

  // A search without matches still gives an array, not null, so clients can loop over it without a
  // special case.
  EXPECT_EQ(server.get("/api/v1/returns/search?sku=none", supervisor()).body, R"({"data":[]})");
  EXPECT_EQ(server.get("/api/v1/returns/search", cashier()).status, 403);
}

}  // namespace
}  // namespace store::testing
