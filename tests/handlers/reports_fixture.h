#pragma once
// A store whose sales, returns, sessions and staff are written straight into the database with
// the dates each report case needs, and a manager who asks for the reports.
#include <chrono>
#include <string>
#include <vector>

#include "handlers/pos_fixture.h"

namespace store::testing {

struct NewSale {
  std::string cashier = "cashier-1";
  std::string date = "2025-03-01 10:00:00 +0000 UTC";
  std::string total = "10";
  std::string status = "completed";
  std::string payment = "cash";
  std::string location = kLocation;
  std::string store = kStore;
  std::vector<std::pair<std::string, std::int64_t>> lines = {};  // item id and quantity
};

struct NewReturn {
  std::string item = "item-x";
  std::int64_t quantity = 1;
  bool defective = false;
  std::string date = "2025-03-01 10:00:00 +0000 UTC";
  std::string refund = "1";
  std::string processedBy = "supervisor-1";
  std::string location = kLocation;
  std::string store = kStore;
};

class ReportsTest : public PosTest {
 protected:
  // A report request as the manager, 6 s after the previous one so that the reports' own rate
  // limit (a burst of 5, then one per 6 s) never refuses it.
  Response report(const std::string& pathAndQuery) {
    server.clock.advance(std::chrono::seconds(6));
    return server.get(pathAndQuery, server.tokenFor("manager-1", "supermarket_manager"));
  }

  json reportJson(const std::string& pathAndQuery) {
    Response r = report(pathAndQuery);
    EXPECT_EQ(r.status, 200) << pathAndQuery << ": " << r.body;
    return r.status == 200 ? r.body_json() : json();
  }

  std::string addUser(const std::string& username, const std::string& role, bool active = true,
                      const std::string& store = kStore) {
    std::string id = "user-" + username;
    exec(
        "INSERT INTO users (id, supermarket_id, username, password_hash, full_name_en, "
        "full_name_ar, role, is_active) VALUES (?, ?, ?, 'x', ?, ?, ?, ?)",
        {id, store, username, "Name " + username, "اسم " + username, role, active ? 1 : 0});
    return id;
  }

  std::string addSale(const NewSale& sale) {
    std::string id = NewUUID();
    exec(
        "INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id, "
        "receipt_number, transaction_date, subtotal, total_amount, payment_method, status) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, sale.store, sale.location, sale.cashier, "R-" + id.substr(0, 8), sale.date,
         sale.total, sale.total, sale.payment, sale.status});
    for (const auto& [item, quantity] : sale.lines) {
      exec(
          "INSERT INTO sales_transaction_lines (id, transaction_id, supermarket_id, item_id, "
          "quantity, unit_price, line_total) VALUES (?, ?, ?, ?, ?, '1', '1')",
          {NewUUID(), id, sale.store, item, quantity});
    }
    return id;
  }

  std::string addReturn(const NewReturn& r) {
    std::string id = NewUUID();
    exec(
        "INSERT INTO returns (id, supermarket_id, location_id, item_id, quantity, is_defective, "
        "resolution, refund_amount, processed_by, return_date) "
        "VALUES (?, ?, ?, ?, ?, ?, 'cash_refund', ?, ?, ?)",
        {id, r.store, r.location, r.item, r.quantity, r.defective ? 1 : 0, r.refund,
         r.processedBy, r.date});
    return id;
  }
};

}  // namespace store::testing
