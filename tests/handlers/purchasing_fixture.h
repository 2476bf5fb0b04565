/*
 * Gives purchasing tests two ways to set up data. Vendors, catalogue proposals and finished orders
 * can be written straight into tables, skipping the API's checks, while orders and receipts can go
 * through the HTTP API as the purchases user. The API helpers chain: createOrderId() gives the id
 * that lineIds() and receive() need, and lineIds() gives the line ids for the receipt's body.
 */
#pragma once
// A test store with vendors, their catalogue rows and purchase orders.
#include <string>

#include "handlers/catalogue_fixture.h"

namespace store::testing {

class PurchasingTest : public CatalogueTest {
 protected:
  std::string insertVendor(const std::string& name, json extra = json::object()) {
    std::string id = NewUUID();
    exec("INSERT INTO vendors (id, name) VALUES (?, ?)", {id, name});
    for (auto& [column, value] : extra.items()) {
      // Only text and whole numbers are meant here: anything that isn't a string is read as a
      // 64-bit integer, so true becomes 1 and null throws.
      db::Param param = value.is_string() ? db::Param(value.get<std::string>())
                                          : db::Param(value.get<std::int64_t>());
      // A placeholder can bind only values, so the column name is joined into the statement and
      // must match a real column.
      exec("UPDATE vendors SET " + column + " = ? WHERE id = ?", {param, id});
    }
    return id;
  }

  // A catalogue proposal of `supermarket` (this store when empty).
  std::string insertVendorItem(const std::string& vendorId, const std::string& itemId,
                               const std::string& status = "pending",
                               const std::string& createdAt = "2025-03-01 09:00:00",
                               std::string supermarket = "") {
    if (supermarket.empty()) supermarket = server.config().SupermarketID;
    std::string id = NewUUID();
    exec(
        "INSERT INTO vendor_items (id, supermarket_id, vendor_id, item_id, status, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {id, supermarket, vendorId, itemId, status, createdAt});
    return id;
  }

  // A received order of this store written directly, for the payables.
  void insertReceivedOrder(const std::string& vendorId, double total, const std::string& receivedAt,
                           double balanceDue = 0, const std::string& paymentStatus = "unpaid",
                           const std::string& status = "received") {
    // The one total fills both total_amount and subtotal. The order date is fixed, so orders
    // differ in time only by receivedAt. No lines, stock or sync rows are written.
    exec(
        "INSERT INTO purchase_orders (id, supermarket_id, location_id, vendor_id, po_number, "
        "order_date, status, total_amount, subtotal, received_at, balance_due, payment_status) "
        "VALUES (?, ?, 'loc-main', ?, 'PO', '2025-01-01', ?, ?, ?, ?, ?, ?)",
        {NewUUID(), server.config().SupermarketID, vendorId, status, total, total, receivedAt,
         balanceDue, paymentStatus});
  }

  Response createOrder(const std::string& vendorId, json lines, json extra = json::object()) {
    json body = {{"vendor_id", vendorId},
                 {"po_number", "PO-1"},
                 {"order_date", "2025-03-04"},
                 {"lines", lines}};
    // Merged last, so extra can replace a default as well as add a field; a key given there
    // replaces the whole value.
    body.update(extra);
    return server.post("/api/v1/purchase-orders", body, purchases);
  }

  std::string createOrderId(const std::string& vendorId, json lines, json extra = json::object()) {
    Response created = createOrder(vendorId, lines, extra);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and can't be used in a
    // function that returns one. After a failure the id is empty if the reply has none.
    EXPECT_EQ(created.status, 201) << created.body;
    return created.body_json().value("id", "");
  }

  Response receive(const std::string& orderId, json lines) {
    return server.post("/api/v1/purchase-orders/" + orderId + "/receive", {{"lines", lines}},
                       purchases);
  }

  // The line ids of an order, in request order.
  std::vector<std::string> lineIds(const std::string& orderId) {
    std::vector<std::string> ids;
    // Row ids follow insertion, so element i is the order's line i; without ORDER BY, SQL promises
    // no order.
    for (const json& row : server.rows(
             "SELECT id FROM purchase_order_lines WHERE purchase_order_id = ? ORDER BY rowid",
             {orderId})) {
      ids.push_back(row["id"]);
    }
    return ids;
  }
};

}  // namespace store::testing
