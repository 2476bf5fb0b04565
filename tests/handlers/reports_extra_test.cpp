// Inventory reconciliation of a fiscal year and the defective-returns reports.
#include "handlers/reports_fixture.h"

namespace store::testing {
namespace {

// Seeds one store's books straight through SQL, then asks for the inventory reconciliation and the
// two defective-returns reports over HTTP and compares the replies. The helpers here add fiscal
// years, vendors and purchase orders; items, sales, returns and users come from the inherited
// ones. Seeding must be finished before the first request, because a report is computed from the
// rows present at that moment. Rows that should count sit beside rows that differ in one respect,
// such as date, status, location or store, often with a quantity of 900 so that a wrongly counted
// row is obvious in the figure.
class ReportsExtra : public ReportsTest {
 protected:
  // The current flag decides which year a request without fiscal_year_id gets. Start and end are
  // plain days, while the activity rows carry full timestamps, so the report has to stretch the
  // end day to its last moment.
  void addFiscalYear(const std::string& id, int year, const std::string& start,
                     const std::string& end, bool current, const std::string& store = kStore) {
    exec(
        "INSERT INTO fiscal_years (id, supermarket_id, year, start_date, end_date, is_current) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {id, store, year, start, end, current ? 1 : 0});
  }

  // The id and the Arabic name are derived from the name, so expected replies can spell them out:
  // "Beta" gives "vendor-Beta" and "Beta-ar".
  std::string addVendor(const std::string& name) {
    std::string id = "vendor-" + name;
    exec("INSERT INTO vendors (id, name, name_ar) VALUES (?, ?, ?)", {id, name, name + "-ar"});
    return id;
  }

  // A purchase order with one line per item given (item id and quantity received).
  void addOrder(const std::string& vendor, const std::string& status,
                const db::Value& receivedAt,
                const std::vector<std::pair<std::string, std::int64_t>>& lines,
                const std::string& location = kLocation, const std::string& store = kStore) {
    std::string id = NewUUID();
    exec(
        "INSERT INTO purchase_orders (id, supermarket_id, location_id, vendor_id, po_number, "
        "order_date, status, received_at) VALUES (?, ?, ?, ?, ?, '2025-01-01', ?, ?)",
        {id, store, location, vendor, "PO-" + id.substr(0, 8), status, receivedAt});
    // One number fills both the ordered and the received quantity. An order that is still
    // "ordered" therefore carries a received quantity too, and has to be left out for its status
    // or its null received_at.
    for (const auto& [item, received] : lines) {
      exec(
          "INSERT INTO purchase_order_lines (id, purchase_order_id, supermarket_id, item_id, "
          "quantity_ordered, quantity_received) VALUES (?, ?, ?, ?, ?, ?)",
          {NewUUID(), id, store, item, received, received});
    }
  }
};

// Opening 100, purchased 50, sold 70, returned good 5, defective 3, external bonus 4, on hand 86:
// every figure also has activity just outside what it counts.
TEST_F(ReportsExtra, ReconciliationOfAYearInBothViews) {
  addLocation("loc-other", "BR02");
  addFiscalYear("fy-2024", 2024, "2024-01-01", "2024-12-31", false);
  addFiscalYear("fy-2025", 2025, "2025-01-01", "2025-12-31", true);
  // The stock of 86 is set by hand, since the helpers below insert activity rows without touching
  // inventory. It is chosen to equal 100 + 50 - 70 + 5 - 3 + 4.
  const std::string rice = addItem({.nameEn = "Rice", .nameAr = "أرز", .onHand = 86});
  exec("UPDATE items SET internal_code = 'A-RICE' WHERE id = ?", {rice});
  exec("UPDATE inventory SET quantity_external_bonus = 4 WHERE item_id = ?", {rice});
  // Both openings are for the same item and location, so the fiscal year id is all that separates
  // 100 from 999.
  for (const auto& [year, quantity] : {std::pair{"fy-2025", 100}, std::pair{"fy-2024", 999}}) {
    exec(
        "INSERT INTO inventory_opening (id, supermarket_id, location_id, item_id, fiscal_year_id, "
        "quantity) VALUES (?, ?, ?, ?, ?, ?)",
        {NewUUID(), kStore, kLocation, rice, year, quantity});
  }
  const std::string vendor = addVendor("Alpha");
  // These two orders lie at the first instant of the year and half an hour before its end, and
  // give 20 + 30 = 50. The four after them miss by status, by date, by location and by store.
  addOrder(vendor, "received", "2025-01-01 00:00:00 +0000 UTC", {{rice, 20}});
  addOrder(vendor, "received", "2025-12-31 23:30:00 +0000 UTC", {{rice, 30}});
  addOrder(vendor, "ordered", nullptr, {{rice, 900}});
  addOrder(vendor, "received", "2026-01-01 00:00:00 +0000 UTC", {{rice, 900}});
  addOrder(vendor, "received", "2025-06-01 10:00:00 +0000 UTC", {{rice, 900}}, "loc-other");
  addOrder(vendor, "received", "2025-06-01 10:00:00 +0000 UTC", {{rice, 900}}, kLocation,
           "sm-other");
  // Two lines of one item in the same sale are added up: 25 + 15, and 30 from the last second of
  // the year, make 70. Comparing the sale's timestamp with the bare text "2025-12-31" would lose
  // that last sale.
  addSale({.date = "2025-01-01 00:00:00 +0000 UTC", .lines = {{rice, 25}, {rice, 15}}});
  addSale({.date = "2025-12-31 23:59:59.9 +0000 UTC", .lines = {{rice, 30}}});
  addSale({.date = "2025-06-01 10:00:00 +0000 UTC", .status = "voided", .lines = {{rice, 900}}});
  addSale({.date = "2025-06-01 10:00:00 +0000 UTC", .location = "loc-other",
           .lines = {{rice, 900}}});
  // This sale is one second too early for 2025 but belongs to fy-2024, where the last block of the
  // test expects it.
  addSale({.date = "2024-12-31 23:59:59 +0000 UTC", .lines = {{rice, 900}}});
  addSale({.date = "2026-01-01 00:00:00 +0000 UTC", .lines = {{rice, 900}}});
  // Good returns are 2 + 3 = 5. The defective 3 has the fixture's default date in March 2025 and
  // is reported apart from the good ones.
  addReturn({.item = rice, .quantity = 2, .date = "2025-02-01 10:00:00 +0000 UTC"});
  addReturn({.item = rice, .quantity = 3, .date = "2025-12-31 18:00:00 +0000 UTC"});
  addReturn({.item = rice, .quantity = 3, .defective = true});
  addReturn({.item = rice, .quantity = 900, .defective = true, .location = "loc-other"});
  addReturn({.item = rice, .quantity = 900, .date = "2026-01-01 00:00:00 +0000 UTC"});

  Response financial = report("/api/v1/reports/inventory-reconciliation");
  ASSERT_EQ(financial.status, 200) << financial.body;
  // The body is compared as text, which also fixes the order of the keys. The financial view
  // leaves the external bonus out: 100 + 50 - 70 + 5 - 3 = 82, so the variance is 86 - 82 = 4, and
  // 4 / 82 is 4.878 percent.
  EXPECT_EQ(financial.body,
            R"({"data":[{"item_id":")" + rice +
                R"(","internal_code":"A-RICE","name_en":"Rice","name_ar":"أرز",)"
                R"("opening_qty":100,"purchased_qty":50,"sold_qty":70,"returned_good_qty":5,)"
                R"("defective_qty":3,"external_bonus_qty":4,"actual_on_hand":86,)"
                R"("expected_closing":82,"variance":4,"variance_pct":4.878048780487805,)"
                R"("view":"financial"}],"date_from":"2025-01-01","date_to":"2025-12-31",)"
                R"("fiscal_year_id":"fy-2025","view":"financial"})");

  // The physical view adds the bonus of 4 to the expected closing, 82 + 4 = 86, which matches the
  // stock on hand.
  json physical = reportJson("/api/v1/reports/inventory-reconciliation?view=physical");
  EXPECT_EQ(physical["data"][0]["expected_closing"], 86);
  EXPECT_EQ(physical["data"][0]["variance"], 0);
  EXPECT_EQ(physical["data"][0]["variance_pct"], 0);
  EXPECT_EQ(physical["data"][0]["view"], "physical");

  // The view name is case-sensitive: "Physical" is echoed back, yet the figures are the financial
  // ones.
  json capitalised = reportJson("/api/v1/reports/inventory-reconciliation?view=Physical");
  EXPECT_EQ(capitalised["view"], "Physical");
  EXPECT_EQ(capitalised["data"][0]["expected_closing"], 82);

  // An earlier year by its id: its own opening stock, and this year's activity left out.
  json earlier =
      reportJson("/api/v1/reports/inventory-reconciliation?fiscal_year_id=fy-2024&view=financial");
  EXPECT_EQ(earlier["date_from"], "2024-01-01");
  // The sale of 2024-12-31 is the year's sole counted activity: 999 - 900 = 99.
  EXPECT_EQ(earlier["data"][0]["opening_qty"], 999);
  EXPECT_EQ(earlier["data"][0]["sold_qty"], 900);
  EXPECT_EQ(earlier["data"][0]["expected_closing"], 99);
}

TEST_F(ReportsExtra, ReconciliationLinesWithoutActivityOrExpectedStock) {
  addLocation("loc-other", "BR02");
  addFiscalYear("fy-2025", 2025, "2025-01-01", "2025-12-31", true);
  const std::string idle = addItem({.onHand = 12});
  const std::string oversold = addItem({.onHand = 5});
  const std::string elsewhere = addItem({.onHand = 1, .location = "loc-other"});
  // The codes give the two rows a known order, since the checks below read them by position.
  exec("UPDATE items SET internal_code = 'A' WHERE id = ?", {idle});
  exec("UPDATE items SET internal_code = 'B' WHERE id = ?", {oversold});
  addSale({.lines = {{oversold, 3}}});

  json reply = reportJson("/api/v1/reports/inventory-reconciliation");
  ASSERT_EQ(reply["data"].size(), 2u);
  json first = reply["data"][0];
  EXPECT_EQ(first["item_id"], idle);
  for (const char* key : {"opening_qty", "purchased_qty", "sold_qty", "returned_good_qty",
                          "defective_qty", "expected_closing", "variance_pct"}) {
    EXPECT_EQ(first[key], 0) << key;
  }
  // An item without activity is still listed, and with nothing expected its whole stock of 12 is
  // variance.
  EXPECT_EQ(first["variance"], 12);
  json second = reply["data"][1];
  // Nothing opened and 3 sold gives 0 - 3 = -3, so the variance is 5 - (-3) = 8. The percentage is
  // 0 when the expected closing is zero or negative, which avoids a division by zero for the idle
  // item.
  EXPECT_EQ(second["expected_closing"], -3);
  EXPECT_EQ(second["variance"], 8);
  EXPECT_EQ(second["variance_pct"], 0);

  json other = reportJson("/api/v1/reports/inventory-reconciliation?location_id=loc-other");
  ASSERT_EQ(other["data"].size(), 1u);
  EXPECT_EQ(other["data"][0]["item_id"], elsewhere);
  EXPECT_EQ(other["data"][0]["sold_qty"], 0);
}

TEST_F(ReportsExtra, ReconciliationNeedsAYearOfThisStore) {
  // Neither year may serve as the default: one is current but belongs to another store, the other
  // is this store's but not current.
  addFiscalYear("fy-elsewhere", 2025, "2025-01-01", "2025-12-31", true, "sm-other");
  addFiscalYear("fy-old", 2024, "2024-01-01", "2024-12-31", false);
  Response none = report("/api/v1/reports/inventory-reconciliation");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body,
            R"({"error":"No current fiscal year. Provide fiscal_year_id.","code":"NO_FISCAL_YEAR"})");
  // Another store's year gets the same answer as an id that does not exist, so the reply does not
  // reveal that it exists.
  for (const std::string id : {"fy-elsewhere", "no-such-year"}) {
    Response unknown = report("/api/v1/reports/inventory-reconciliation?fiscal_year_id=" + id);
    EXPECT_EQ(unknown.status, 400) << id;
    EXPECT_EQ(unknown.body, R"({"error":"Fiscal year not found","code":"NO_FISCAL_YEAR"})");
  }
  EXPECT_EQ(report("/api/v1/reports/inventory-reconciliation?fiscal_year_id=fy-old").status, 200);
}

TEST_F(ReportsExtra, DefectiveReturnsByVendorAndByEmployee) {
  const std::string alpha = addVendor("Alpha");
  const std::string beta = addVendor("Beta");
  const std::string gamma = addVendor("Gamma");
  const std::string i1 = addItem();
  const std::string i2 = addItem();
  const std::string never = addItem();
  const std::string elsewhere = addItem();
  // Alpha supplies i1 on three lines, Beta i1 and i2; Gamma only to another store.
  addOrder(alpha, "received", "2025-01-05 10:00:00 +0000 UTC", {{i1, 5}, {i1, 6}});
  addOrder(alpha, "draft", nullptr, {{i1, 1}});
  // Beta's one order is cancelled and Beta is still expected in the report: an order line links
  // vendor and item whatever the order's status.
  addOrder(beta, "cancelled", nullptr, {{i1, 1}, {i2, 1}});
  addOrder(gamma, "received", "2025-01-05 10:00:00 +0000 UTC", {{elsewhere, 1}}, kLocation,
           "sm-other");
  const std::string s1 = addUser("s1", "supervisor");
  const std::string s2 = addUser("s2", "supervisor");

  addReturn({.item = i1, .quantity = 2, .defective = true, .processedBy = s1});
  addReturn({.item = i1, .quantity = 1, .processedBy = s1});
  // The same again: two returns alike count twice.
  addReturn({.item = i1, .quantity = 1, .processedBy = s1});
  // The processor matches no user, so these 4 pieces count for Beta but appear under no employee.
  addReturn({.item = i2, .quantity = 4, .defective = true, .processedBy = "removed-user"});
  // This item was never ordered, so the return counts for the employee s2 and for no vendor.
  addReturn({.item = never, .quantity = 5, .defective = true, .processedBy = s2});
  addReturn({.item = elsewhere, .quantity = 1, .defective = true, .processedBy = s2,
             .location = "loc-other"});
  // This date has no zone suffix and is exactly the midnight that ends the range; it still counts.
  // The next return has the same instant with the suffix and does not.
  addReturn({.item = i2, .quantity = 1, .defective = true, .date = "2025-03-02 00:00:00",
             .processedBy = s2});
  addReturn({.item = i1, .quantity = 7, .defective = true,
             .date = "2025-03-02 00:00:00 +0000 UTC", .processedBy = s2});
  addReturn({.item = i1, .quantity = 7, .defective = true,
             .date = "2025-02-28 23:59:59 +0000 UTC", .processedBy = s2});
  addReturn({.item = i1, .quantity = 7, .defective = true, .processedBy = s2,
             .store = "sm-other"});

  const std::string range = "?date_from=2025-03-01&date_to=2025-03-01";
  // A return counts for each vendor that supplied its item, but once per vendor despite repeated
  // order lines. Beta has three returns of i1 and two of i2, with 2 + 4 + 1 = 7 defective pieces;
  // Alpha has the three of i1.
  EXPECT_EQ(reportJson("/api/v1/reports/defective-by-vendor" + range), json::parse(R"({
      "date_from": "2025-03-01", "date_to": "2025-03-01", "data": [
      {"vendor_id": "vendor-Beta", "vendor_name": "Beta", "vendor_name_ar": "Beta-ar",
       "total_returns": 5, "defective_count": 3, "defective_qty": 7},
      {"vendor_id": "vendor-Alpha", "vendor_name": "Alpha", "vendor_name_ar": "Alpha-ar",
       "total_returns": 3, "defective_count": 1, "defective_qty": 2}]})"));

  // Here another location of the store counts as well: s2 has 5 + 1 + 1 = 7 defective pieces, the
  // middle one from loc-other.
  EXPECT_EQ(reportJson("/api/v1/reports/defective-by-employee" + range), json::parse(R"({
      "date_from": "2025-03-01", "date_to": "2025-03-01", "data": [
      {"employee_id": "user-s2", "full_name_en": "Name s2", "full_name_ar": "اسم s2",
       "username": "s2", "total_returns": 3, "defective_count": 3, "defective_qty": 7},
      {"employee_id": "user-s1", "full_name_en": "Name s1", "full_name_ar": "اسم s1",
       "username": "s1", "total_returns": 3, "defective_count": 1, "defective_qty": 2}]})"));

  for (const std::string path :
       {"/api/v1/reports/defective-by-vendor", "/api/v1/reports/defective-by-employee"}) {
    // A reversed range and an unreadable end date are answered with status 200 and an empty list,
    // not with an error.
    EXPECT_EQ(reportJson(path + "?date_from=2025-03-05&date_to=2025-03-01")["data"], json::array());
    EXPECT_EQ(reportJson(path + "?date_from=2025-03-01&date_to=someday")["data"], json::array());
  }
}

}  // namespace
}  // namespace store::testing
