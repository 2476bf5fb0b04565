/*
 * Drives the vendor catalogue endpoints over HTTP and checks what they leave in the database.
 * Tests seed vendor_items through the fixture, list the pending queue or approve and reject a row
 * by id, then compare the reply, the row's audit columns and the queued sync rows. A decision
 * changes the vendor_items row and queues one sync row, while a refused or failed request leaves
 * both as they were. The fixture's clock stands still unless a test advances it, which is why
 * exact times can be expected.
 */
#include <gtest/gtest.h>

#include "handlers/purchasing_fixture.h"

namespace store::testing {
namespace {

class VendorCatalogTest : public PurchasingTest {
 protected:
  // Sends a decision with the purchases token. Approvals leave the body null; rejections pass one
  // with rejection_reason.
  Response act(const std::string& id, const std::string& verb, json body = nullptr) {
    return server.patch("/api/v1/vendor-catalog/" + id + "/" + verb, body, purchases);
  }
  // Reads the status with both pairs of audit columns, so one comparison also shows which columns
  // a decision left alone.
  json row(const std::string& id) {
    return server.rows("SELECT status, approved_by, approved_at, rejected_by, rejected_at, "
                       "rejection_reason FROM vendor_items WHERE id = ?",
                       {id})[0];
  }
};

// Five rows are seeded and three belong in the queue. The approved row and the other store's row
// have the newest dates, so they would come first if the status or store filter let them through.
TEST_F(VendorCatalogTest, PendingQueueIsThisStoresNewestFirstWithNames) {
  std::string apple = insertItem("A", "Apple");
  // Changes items.name after the insert, so the listing has to show the current name; the Arabic
  // name stays as inserted.
  exec("UPDATE items SET name = 'Apple (vendor)' WHERE id = ?", {apple});
  std::string vendor = insertVendor("Gulf Foods", {{"name_ar", "الخليج"}});
  std::string older = insertVendorItem(vendor, apple, "pending", "2025-03-01 09:00:00");
  std::string newer = insertVendorItem(vendor, apple, "pending", "2025-03-02 09:00:00");
  // Neither id exists in its table. The row must still be listed, with null names, so a join that
  // drops unmatched rows would break this.
  std::string orphan = insertVendorItem("gone-vendor", "gone-item", "pending", "2025-02-01 09:00:00");
  insertVendorItem(vendor, apple, "approved", "2025-03-03 09:00:00");
  insertVendorItem(vendor, apple, "pending", "2025-03-04 09:00:00", "sm-other");

  Response listed = server.get("/api/v1/vendor-catalog/pending", purchases);
  ASSERT_EQ(listed.status, 200) << listed.body;
  json data = listed.body_json()["data"];
  EXPECT_EQ(listed.body_json()["total"], 3);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0]["id"], newer);
  EXPECT_EQ(data[1]["id"], older);
  EXPECT_EQ(data[2]["id"], orphan);
  EXPECT_EQ(data[0]["vendor_name"], "Gulf Foods");
  EXPECT_EQ(data[0]["vendor_name_ar"], "الخليج");
  EXPECT_EQ(data[0]["item_name"], "Apple (vendor)");
  EXPECT_EQ(data[0]["item_name_ar"], "ar Apple");
  EXPECT_EQ(data[0]["status"], "pending");
  EXPECT_EQ(data[0]["rejection_reason"], nullptr);
  EXPECT_EQ(data[2]["vendor_name"], nullptr);
  EXPECT_EQ(data[2]["item_name"], nullptr);

  // Page 2 with one row per page skips the newest row and returns the second newest. total still
  // counts the whole queue, 3, not the page.
  json page = server.get("/api/v1/vendor-catalog/pending?limit=1&page=2", manager).body_json();
  EXPECT_EQ(page["total"], 3);
  ASSERT_EQ(page["data"].size(), 1u);
  EXPECT_EQ(page["data"][0]["id"], older);

  // The approved row and the other store's row stay in the table, so the queue is empty by its
  // filters. The exact body shows that data is then an empty array, not null.
  exec("DELETE FROM vendor_items WHERE status = 'pending' AND supermarket_id = 'sm-test'");
  EXPECT_EQ(server.get("/api/v1/vendor-catalog/pending", purchases).body, R"({"data":[],"total":0})");
}

TEST_F(VendorCatalogTest, ApprovalAndRejectionMarkTheRowOnly) {
  std::string apple = insertItem("A", "Apple");
  std::string vendor = insertVendor("Gulf Foods");
  std::string id = insertVendorItem(vendor, apple);
  // Taken before any decision and compared at the end, to show that approving creates no item,
  // store item or stock.
  std::int64_t items = countRows("items"), storeItems = countRows("supermarket_items"),
               stock = countRows("inventory");

  Response approved = act(id, "approve");
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(approved.body_json(), (json{{"id", id}, {"message", "Vendor item approved"}}));
  EXPECT_EQ(row(id), (json{{"status", "approved"},
                           {"approved_by", "user-purchases"},
                           {"approved_at", "2025-03-04 10:00:00"},
                           {"rejected_by", nullptr},
                           {"rejected_at", nullptr},
                           {"rejection_reason", nullptr}}));

  // Approving again refreshes the time and queues again.
  server.clock.advance(std::chrono::minutes(1));
  ASSERT_EQ(act(id, "approve").status, 200);
  EXPECT_EQ(row(id)["approved_at"], "2025-03-04 10:01:00");

  // Rejecting an approved row keeps its approval columns; the reason is not synced.
  Response rejected = act(id, "reject", {{"rejection_reason", "wrong pack size"}});
  ASSERT_EQ(rejected.status, 200) << rejected.body;
  EXPECT_EQ(rejected.body_json(), (json{{"id", id},
                                        {"message", "Vendor item rejected"},
                                        {"reason", "wrong pack size"}}));
  EXPECT_EQ(row(id), (json{{"status", "rejected"},
                           {"approved_by", "user-purchases"},
                           {"approved_at", "2025-03-04 10:01:00"},
                           {"rejected_by", "user-purchases"},
                           {"rejected_at", "2025-03-04 10:01:00"},
                           {"rejection_reason", "wrong pack size"}}));

  // The payload column holds JSON text, so it is compared with dump(). Two approvals and one
  // rejection give three queue rows in that order, because repeated changes to one record are not
  // merged.
  json approvedPayload = json{{"id", id}, {"status", "approved"}};
  EXPECT_EQ(syncRows(),
            (json{{{"table_name", "vendor_items"}, {"record_id", id}, {"operation", "UPDATE"},
                   {"payload", approvedPayload.dump()}},
                  {{"table_name", "vendor_items"}, {"record_id", id}, {"operation", "UPDATE"},
                   {"payload", approvedPayload.dump()}},
                  {{"table_name", "vendor_items"}, {"record_id", id}, {"operation", "UPDATE"},
                   {"payload", (json{{"id", id}, {"status", "rejected"}}).dump()}}}));

  EXPECT_EQ(countRows("items"), items);
  EXPECT_EQ(countRows("supermarket_items"), storeItems);
  EXPECT_EQ(countRows("inventory"), stock);
}

// Covers three kinds of refusal: 404 for a row this store cannot see, 400 for a bad body and 500
// for a failed write. The closing checks on the status and the empty sync_queue hold for all of
// them together.
TEST_F(VendorCatalogTest, RefusalsChangeNothing) {
  std::string apple = insertItem("A", "Apple");
  std::string vendor = insertVendor("Gulf Foods");
  std::string foreign = insertVendorItem(vendor, apple, "pending", "2025-03-01 09:00:00", "sm-other");
  std::string id = insertVendorItem(vendor, apple);

  // Another store's row gets the same 404 as an id that does not exist, and the check after the
  // loop shows it is still pending.
  for (const std::string& unknown : {foreign, std::string("no-such-row")}) {
    Response approve = act(unknown, "approve");
    EXPECT_EQ(approve.status, 404);
    EXPECT_EQ(approve.body, R"({"error":"Vendor item not found","code":"NOT_FOUND"})");
    EXPECT_EQ(act(unknown, "reject", {{"rejection_reason", "x"}}).status, 404);
  }
  EXPECT_EQ(server.scalar("SELECT status FROM vendor_items WHERE id = ?", {foreign}),
            db::Value("pending"));

  // The body is checked first, even for an unknown id.
  for (const json& bad : {json::object(), json{{"rejection_reason", ""}}, json{{"reason", "x"}}}) {
    for (const std::string& target : {id, std::string("no-such-row")}) {
      Response refused = act(target, "reject", bad);
      EXPECT_EQ(refused.status, 400);
      EXPECT_EQ(refused.body, R"({"error":"rejection_reason required","code":"INVALID_REQUEST"})");
    }
  }

  // From here on updates of vendor_items fail, which covers both calls below. It has to come after
  // the checks above, which expect other statuses.
  failOn("UPDATE", "vendor_items");
  Response approve = act(id, "approve");
  EXPECT_EQ(approve.status, 500);
  EXPECT_EQ(approve.body, R"({"error":"Failed to approve vendor item","code":"DB_ERROR"})");
  EXPECT_TRUE(logged("approve vendor item failed"));
  Response reject = act(id, "reject", {{"rejection_reason", "x"}});
  EXPECT_EQ(reject.status, 500);
  EXPECT_EQ(reject.body, R"({"error":"Failed to reject vendor item","code":"DB_ERROR"})");
  EXPECT_TRUE(logged("reject vendor item failed"));
  EXPECT_EQ(row(id)["status"], "pending");
  // The failed updates must leave no sync row either, or the push would send a status that the
  // table does not hold.
  EXPECT_EQ(countRows("sync_queue"), 0);
}

}  // namespace
}  // namespace store::testing
