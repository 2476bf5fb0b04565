/*
 * Looks up codes through the scan route and checks what a till gets back. Each test adds items
 * with the fixture, posts a code as a cashier and reads the status and JSON. One match answers the
 * record, several answer a conflict listing them, none answers 404, and a body without a usable
 * code answers 400.
 */
#include <set>

#include "handlers/pos_fixture.h"

namespace store::testing {
namespace {

class Scan : public PosTest {
 protected:
  // Takes a whole body so that tests can also send one with a missing or mistyped code.
  Response scanBody(const json& body) { return pos("/api/v1/pos/scan", body, cashier()); }
  Response scan(const std::string& code) { return scanBody(json{{"sku", code}}); }
};

TEST_F(Scan, OneMatchAnswersTheRecordInFieldOrder) {
  const std::string item = addItem({.nameEn = "Rice <5kg>",
                                    .nameAr = "أرز",
                                    .price = "2.750",
                                    .onHand = 40,
                                    .reserved = 3,
                                    .unitType = "bag"});
  // The code and the type "box" come from this row, while the unit type "bag" comes from the item,
  // so the reply must keep the two apart.
  const std::string skuID = addSku(item, "6281000000011", "box");
  Response r = scan("6281000000011");
  ASSERT_EQ(r.status, 200) << r.body;
  // Compared as text because parsing would hide the order of the fields and the escapes: angle
  // brackets are escaped, Arabic letters are sent as they are.
  EXPECT_EQ(r.body, R"({"sku_id":")" + skuID + R"(","item_id":")" + item +
                        R"(","name_ar":"أرز","name_en":"Rice \u003c5kg\u003e",)"
                        R"("selling_price":"2.750","sku_type":"box","unit_type":"bag",)"
                        R"("quantity_on_hand":40,"quantity_reserved":3})");
  // Scanning only reads, so nothing is queued for sync.
  EXPECT_EQ(count("sync_queue"), 0);
}

// One item has stock only at another location and the other has no stock row at all. Both must be
// found with zeros, not refused or shown with the other location's count.
TEST_F(Scan, ItemWithoutStockHereIsFoundWithZeroQuantities) {
  const std::string elsewhere = addItem({.sku = "111", .location = "loc-other"});
  const std::string nowhere = addItem({.sku = "222", .onHand = std::nullopt});
  for (const auto& [code, item] : {std::pair{"111", elsewhere}, std::pair{"222", nowhere}}) {
    Response r = scan(code);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body_json()["item_id"], item);
    EXPECT_EQ(r.body_json()["quantity_on_hand"], 0);
    EXPECT_EQ(r.body_json()["quantity_reserved"], 0);
  }
}

TEST_F(Scan, CodeOfSeveralItemsIsAConflict) {
  const std::string a = addItem({.nameEn = "A", .sku = "999"});
  // B matches through an added code and has no stock row, yet it still counts towards the
  // conflict.
  const std::string b = addItem({.nameEn = "B", .onHand = std::nullopt});
  addSku(b, "999");
  Response r = scan("999");
  ASSERT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(keysInOrder(r.body), (std::vector<std::string>{"code", "items", "message"}));
  json body = r.body_json();
  EXPECT_EQ(body["code"], "SKU_CONFLICT");
  EXPECT_EQ(body["message"], "Multiple items found for this SKU");
  ASSERT_EQ(body["items"].size(), 2u);
  // A set, since the order of the matches is not part of the check; one item listed twice would
  // leave a single element and fail.
  std::set<std::string> items{body["items"][0]["item_id"], body["items"][1]["item_id"]};
  EXPECT_EQ(items, (std::set<std::string>{a, b}));
  EXPECT_EQ(
      keysInOrder(ordered_json::parse(r.body)["items"][1]),
      (std::vector<std::string>{"sku_id", "item_id", "name_ar", "name_en", "selling_price",
                                "sku_type", "unit_type", "quantity_on_hand", "quantity_reserved"}));
}

TEST_F(Scan, CodesThatFindNothing) {
  addItem({.sku = "ABC-1"});
  addItem({.sku = "OTHER-STORE", .store = "sm-other"});
  addItem({.sku = "NO-PRICE", .storeItem = false});
  // A fractional stock quantity (left by a stock count) cannot be read as a count of pieces.
  const std::string weighed = addItem({.sku = "WEIGHED"});
  exec("UPDATE inventory SET quantity_on_hand = 2.5 WHERE item_id = ?", {weighed});
  // An inactive item is still found.
  const std::string inactive = addItem({.sku = "INACTIVE"});
  exec("UPDATE items SET is_active = 0 WHERE id = ?", {inactive});

  // The first four codes differ from ABC-1 by case, a space or a missing ending, so matching is
  // exact. The others exist but belong to another store, lack a price here or have unreadable
  // stock.
  for (const char* code :
       {"abc-1", "ABC-1 ", " ABC-1", "ABC", "OTHER-STORE", "NO-PRICE", "WEIGHED"}) {
    Response r = scan(code);
    EXPECT_EQ(r.status, 404) << code;
    EXPECT_EQ(r.body_json(), json({{"error", "SKU not found"}, {"code", "SKU_NOT_FOUND"}})) << code;
  }
  EXPECT_EQ(scan("ABC-1").status, 200);
  EXPECT_EQ(scan("INACTIVE").status, 200);
  // A whole number held as a real is still a count.
  exec("UPDATE inventory SET quantity_on_hand = 3.0 WHERE item_id = ?", {weighed});
  EXPECT_EQ(scan("WEIGHED").body_json()["quantity_on_hand"], 3);
}

// A number is not accepted as a code, and a body that is not an object gets the same answer as one
// without the field.
TEST_F(Scan, MissingCodeIsRefused) {
  for (const json& body : {json::object(), json{{"sku", ""}}, json{{"sku", nullptr}},
                           json{{"sku", 6281000}}, json::array()}) {
    Response r = scanBody(body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body_json(), json({{"error", "SKU required"}, {"code", "INVALID_REQUEST"}}));
  }
}

}  // namespace
}  // namespace store::testing
