/*
 * Exercises the vendor endpoints end to end: listing, creating, updating, portal registration,
 * payables and payments. Each test seeds rows through the fixture or the API, calls the endpoint
 * with the purchases or manager token, and then reads the tables and the sync queue directly.
 * Creating, updating and paying queue a sync row, while approving or rejecting a portal
 * registration does not. Money travels as text, so amounts and totals are compared as exact
 * strings. Failure injection comes last in the tests that use it, because it stays in force for
 * later writes.
 */
#include <gtest/gtest.h>

#include <set>
#include "handlers/purchasing_fixture.h"

namespace store::testing {
namespace {

class VendorsTest : public PurchasingTest {
 protected:
  // Returns the names in the order of the reply, so comparing with a vector checks the sorting as
  // well. The query is appended as it is, so it must start with "?" and already be
  // percent-encoded.
  std::vector<std::string> listedNames(const std::string& query) {
    Response listed = server.get("/api/v1/vendors" + query, purchases);
    EXPECT_EQ(listed.status, 200) << listed.body;
    std::vector<std::string> names;
    // Kept in a named variable because the loop walks a reference into it; a temporary could be
    // gone before the first pass.
    json listedBody = listed.body_json();
    for (const json& row : listedBody["data"]) names.push_back(row["name"]);
    return names;
  }
  // Reads as the manager and does not check the status, unlike listedNames, which reads as
  // purchases.
  json listed(const std::string& query) { return server.get("/api/v1/vendors" + query, manager).body_json(); }
  json payables(const std::string& query) {
    Response got = server.get("/api/v1/vendors/payables" + query, purchases);
    EXPECT_EQ(got.status, 200) << got.body;
    return got.body_json();
  }
};

// The default list needs an active vendor with at least one catalogue row in this store, whatever
// that row's status: Zed Trading qualifies through a rejected one. all=true drops the catalogue
// condition but still hides inactive vendors, so 4 of the 5 are listed.
TEST_F(VendorsTest, DefaultListingIsThisStoresCatalogueVendorsOnce) {
  std::string item = insertItem("A", "Apple");
  std::string item2 = insertItem("B", "Bread");
  std::string safat = insertVendor("Al Safat", {{"name_ar", "الصفاة"}});
  std::string alpha = insertVendor("Zed Trading", {{"vendor_code", "V-ALPHA"}});
  std::string elsewhere = insertVendor("Elsewhere Co");
  insertVendor("No Catalogue Co");
  std::string inactive = insertVendor("Inactive Co", {{"is_active", 0}});
  insertVendorItem(safat, item);
  insertVendorItem(safat, item2, "approved");  // two rows, listed once
  insertVendorItem(alpha, item, "rejected");
  insertVendorItem(elsewhere, item, "pending", "2025-03-01 09:00:00", "sm-other");
  insertVendorItem(inactive, item);

  EXPECT_EQ(listedNames(""), (std::vector<std::string>{"Al Safat", "Zed Trading"}));
  EXPECT_EQ(listed("")["total"], 2);
  EXPECT_EQ(listedNames("?all=true"),
            (std::vector<std::string>{"Al Safat", "Elsewhere Co", "No Catalogue Co", "Zed Trading"}));
  EXPECT_EQ(listed("?all=true")["total"], 4);
  // Only the exact text "true" widens the list; other spellings are not an error but give the
  // default list.
  for (const char* notTrue : {"?all=TRUE", "?all=1"}) {
    EXPECT_EQ(listedNames(notTrue), (std::vector<std::string>{"Al Safat", "Zed Trading"}));
  }

  // By name, Arabic name and code, case-insensitively; total is the filtered set.
  EXPECT_EQ(listedNames("?search=al"), (std::vector<std::string>{"Al Safat", "Zed Trading"}));
  // Inactive Co contains "co" too, but the search does not bring inactive vendors back.
  EXPECT_EQ(listedNames("?all=true&search=co"),
            (std::vector<std::string>{"Elsewhere Co", "No Catalogue Co"}));
  // This is the Arabic name given to Al Safat above, as percent-encoded UTF-8.
  EXPECT_EQ(listedNames("?search=%D8%A7%D9%84%D8%B5%D9%81%D8%A7%D8%A9"),
            (std::vector<std::string>{"Al Safat"}));
  // Sorted by name, the second of the four is Elsewhere Co. total counts the matches before
  // paging.
  json page = listed("?all=true&limit=1&page=2");
  EXPECT_EQ(page["total"], 4);
  ASSERT_EQ(page["data"].size(), 1u);
  EXPECT_EQ(page["data"][0]["name"], "Elsewhere Co");
  // A limit larger than the number of rows is accepted and returns them all.
  EXPECT_EQ(listed("?all=true&limit=500")["data"].size(), 4u);

  // Whole rows, every column.
  json row = listed("?search=safat")["data"][0];
  EXPECT_EQ(row["id"], safat);
  EXPECT_EQ(row["payment_terms_days"], 30);
  EXPECT_EQ(row["portal_enabled"], 0);
  EXPECT_EQ(row["credit_limit"], nullptr);

  EXPECT_EQ(listed("?search=nothing-like-it"), (json{{"data", json::array()}, {"total", 0}}));
}

// Checks which values are stored as sent, which get defaults, and what is queued. The bank number
// is not validated, the credit limit keeps its trailing zeros because it is text, and an explicit
// null is stored as NULL. Terms of 30 days and the three flags come from defaults.
TEST_F(VendorsTest, CreateStoresTheFieldsAndQueuesTheVendor) {
  Response created = server.post("/api/v1/vendors",
                                 {{"name", "Gulf Foods"},
                                  {"name_ar", "أغذية الخليج"},
                                  {"vendor_code", "GF"},
                                  {"bank_iban", "not checked"},
                                  {"credit_limit", "5000.500"},
                                  {"email", nullptr}},
                                 purchases);
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = created.body_json()["id"];
  EXPECT_EQ(created.body_json(), (json{{"id", id}, {"name", "Gulf Foods"}}));
  EXPECT_EQ(server.rows("SELECT name, name_ar, vendor_code, bank_iban, credit_limit, email, "
                        "payment_terms_days, is_active, portal_enabled, portal_verified "
                        "FROM vendors WHERE id = ?",
                        {id})[0],
            (json{{"name", "Gulf Foods"},
                  {"name_ar", "أغذية الخليج"},
                  {"vendor_code", "GF"},
                  {"bank_iban", "not checked"},
                  {"credit_limit", "5000.500"},
                  {"email", nullptr},
                  {"payment_terms_days", 30},
                  {"is_active", 1},
                  {"portal_enabled", 0},
                  {"portal_verified", 0}}));
  // The queued payload carries just the id and name, not the other fields that were sent.
  EXPECT_EQ(syncRows(), (json{{{"table_name", "vendors"},
                               {"record_id", id},
                               {"operation", "INSERT"},
                               {"payload", (json{{"id", id}, {"name", "Gulf Foods"}}).dump()}}}));

  // Zero is a real value here: it must be stored as 0 and not be taken for a missing field, which
  // would give 30.
  Response noTerms = server.post("/api/v1/vendors", {{"name", "Zero"}, {"payment_terms_days", 0}},
                                 manager);
  ASSERT_EQ(noTerms.status, 201);
  EXPECT_EQ(server.scalar("SELECT payment_terms_days FROM vendors WHERE id = ?",
                          {noTerms.body_json()["id"].get<std::string>()}),
            db::Value(0L));

  // The name must be non-empty text, the terms a whole number and the credit limit text. A number
  // such as 5000 is refused for the limit, just as the text "30" is refused for the terms.
  for (const json& bad : {json::object(), json{{"name", ""}}, json{{"name", nullptr}},
                          json{{"name", "X"}, {"payment_terms_days", "30"}},
                          json{{"name", "X"}, {"payment_terms_days", 1.5}},
                          json{{"name", "X"}, {"credit_limit", 5000}}}) {
    Response refused = server.post("/api/v1/vendors", bad, purchases);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.body, R"({"error":"Invalid request body","code":"INVALID_REQUEST"})");
  }

  failOn("INSERT", "vendors");
  Response failed = server.post("/api/v1/vendors", {{"name", "Broken"}}, purchases);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"Failed to create vendor","code":"DB_ERROR"})");
  EXPECT_TRUE(logged("create vendor failed"));
  // Gulf Foods and Zero are the two vendors and the two queue rows. The refused bodies and the
  // failed insert added to neither table.
  EXPECT_EQ(countRows("vendors"), 2);
  EXPECT_EQ(countRows("sync_queue"), 2);
}

TEST_F(VendorsTest, UpdateKeepsWhatIsNotGivenAndCanHideTheVendor) {
  std::string item = insertItem("A", "Apple");
  std::string id = insertVendor("Old Name", {{"phone", "111"}});
  insertVendorItem(id, item);
  // Puts the vendor in the registration queue, which is needed below to show that the queue still
  // lists it once it is inactive.
  exec("UPDATE vendors SET portal_enabled = 1 WHERE id = ?", {id});

  // An empty object is a valid update: it changes no field, yet still queues a row, whose payload
  // is the id alone.
  Response unchanged = server.put("/api/v1/vendors/" + id, json::object(), purchases);
  ASSERT_EQ(unchanged.status, 200) << unchanged.body;
  EXPECT_EQ(unchanged.body_json(), (json{{"id", id}, {"message", "Vendor updated"}}));
  EXPECT_EQ(server.rows("SELECT name, phone FROM vendors")[0],
            (json{{"name", "Old Name"}, {"phone", "111"}}));
  ASSERT_EQ(syncRows().size(), 1u);
  EXPECT_EQ(syncRows()[0]["operation"], "UPDATE");
  EXPECT_EQ(syncRows()[0]["payload"], (json{{"id", id}}).dump());

  // A null name counts as not given, so the old name stays, while the other three fields are
  // written. The boolean false is stored as 0.
  Response changed = server.put(
      "/api/v1/vendors/" + id,
      {{"name", nullptr}, {"phone", "222"}, {"payment_terms_days", 45}, {"is_active", false}},
      manager);
  ASSERT_EQ(changed.status, 200);
  EXPECT_EQ(server.rows("SELECT name, phone, payment_terms_days, is_active FROM vendors")[0],
            (json{{"name", "Old Name"}, {"phone", "222"}, {"payment_terms_days", 45},
                  {"is_active", 0}}));
  // Once inactive, the vendor disappears from both lists, even with all=true. Setting is_active
  // back to true below restores it to the default list, as its catalogue row was never touched.
  EXPECT_EQ(listed("")["data"], json::array());
  EXPECT_EQ(listed("?all=true")["total"], 0);
  // The registration queue does not look at is_active.
  EXPECT_EQ(server.get("/api/v1/vendors/pending-registration", purchases).body_json()["data"].size(),
            1u);

  ASSERT_EQ(server.put("/api/v1/vendors/" + id, {{"is_active", true}}, manager).status, 200);
  EXPECT_EQ(listed("")["total"], 1);

  Response missing = server.put("/api/v1/vendors/no-such-vendor", {{"name", "X"}}, manager);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"Vendor not found","code":"NOT_FOUND"})");
  // The body is checked before the look-up.
  Response bad = server.put("/api/v1/vendors/no-such-vendor", {{"is_active", "no"}}, manager);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error":"Invalid request body","code":"INVALID_REQUEST"})");

  // The queue length is taken just before the failing call, so the comparison does not depend on
  // how many updates the test has already queued.
  failOn("UPDATE", "vendors");
  std::size_t queued = syncRows().size();
  Response failed = server.put("/api/v1/vendors/" + id, {{"name", "New"}}, manager);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"Failed to update vendor","code":"DB_ERROR"})");
  EXPECT_EQ(syncRows().size(), queued);
}

// A registration waits while portal_enabled is 1 and portal_verified is 0. Approving sets the
// second flag and rejecting clears the first, so either one takes the vendor out of the queue.
// Also Waiting is inactive on purpose, to show that this does not matter here.
TEST_F(VendorsTest, PortalRegistrationsAreApprovedOrRejected) {
  std::string waiting = insertVendor("Waiting", {{"portal_enabled", 1}});
  std::string other = insertVendor("Also Waiting", {{"portal_enabled", 1}, {"is_active", 0}});
  insertVendor("Verified", {{"portal_enabled", 1}, {"portal_verified", 1}});
  insertVendor("Local");

  Response pending = server.get("/api/v1/vendors/pending-registration", purchases);
  ASSERT_EQ(pending.status, 200);
  // A set, because the order of this queue is not part of the check.
  std::set<std::string> names;
  json pendingBody = pending.body_json();
  for (const json& row : pendingBody["data"]) names.insert(row["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"Waiting", "Also Waiting"}));

  Response approved = server.patch("/api/v1/vendors/" + waiting + "/approve", nullptr, manager);
  ASSERT_EQ(approved.status, 200);
  EXPECT_EQ(approved.body_json(),
            (json{{"id", waiting}, {"message", "Vendor registration approved"}}));
  EXPECT_EQ(server.rows("SELECT portal_enabled, portal_verified FROM vendors WHERE id = ?",
                        {waiting})[0],
            (json{{"portal_enabled", 1}, {"portal_verified", 1}}));

  // A missing reason, an empty one and a null body all give the same 400, and the vendor stays
  // waiting for the real rejection below.
  for (const json& bad : {json::object(), json{{"reason", ""}}, json(nullptr)}) {
    Response refused = server.patch("/api/v1/vendors/" + other + "/reject", bad, manager);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"error":"reason required","code":"INVALID_REQUEST"})");
  }
  // Sent through request() so that the body is truly empty text, and not whatever patch() makes of
  // a null value.
  Response noBody = server.request("PATCH", "/api/v1/vendors/" + other + "/reject", "",
                                   {{"Authorization", "Bearer " + manager}});
  EXPECT_EQ(noBody.status, 400);

  Response rejected =
      server.patch("/api/v1/vendors/" + other + "/reject", {{"reason", "no licence"}}, manager);
  ASSERT_EQ(rejected.status, 200);
  EXPECT_EQ(rejected.body_json(), (json{{"id", other},
                                        {"message", "Vendor registration rejected"},
                                        {"reason", "no licence"}}));
  // Both flags are 0 again, the same state as a vendor that never registered, such as Local.
  EXPECT_EQ(server.rows("SELECT portal_enabled, portal_verified FROM vendors WHERE id = ?",
                        {other})[0],
            (json{{"portal_enabled", 0}, {"portal_verified", 0}}));
  EXPECT_EQ(server.get("/api/v1/vendors/pending-registration", purchases).body,
            R"({"data":[]})");

  // No existence check, nothing queued.
  EXPECT_EQ(server.patch("/api/v1/vendors/ghost/approve", nullptr, manager).status, 200);
  EXPECT_EQ(server.patch("/api/v1/vendors/ghost/reject", {{"reason", "x"}}, manager).status, 200);
  EXPECT_EQ(countRows("sync_queue"), 0);
}

// Totals come from three places: purchases from received orders, total_paid from payments, and
// balance_due from the open balances on the orders. A payment recorded here does not lower
// balance_due.
TEST_F(VendorsTest, PayablesSumReceivedOrdersAndPaymentsAsSqliteText) {
  std::string vendor = insertVendor("Vendor");
  std::string other = insertVendor("Other");
  // With no orders or payments the sums are the text "0", not null, and bounds that were not given
  // are echoed as empty strings.
  EXPECT_EQ(payables("?vendor_id=" + vendor), (json{{"vendor_id", vendor},
                                                   {"total_purchases", "0"},
                                                   {"total_paid", "0"},
                                                   {"balance_due", "0"},
                                                   {"from", ""},
                                                   {"to", ""}}));

  // Dates sit on the edges of the ranges tested below: the last second of 2024, an evening on 31
  // March and the first second of 1 April. The fourth argument is the open balance, so only 40 and
  // 60 are due: the 10 belongs to a paid order and the 999 to a draft.
  insertReceivedOrder(vendor, 100, "2024-12-31 23:59:59", 40);
  insertReceivedOrder(vendor, 200.5, "2025-03-31 18:30:00", 60, "partial");
  insertReceivedOrder(vendor, 50, "2025-04-01 00:00:00", 10, "paid");
  insertReceivedOrder(vendor, 1000, "", 999, "unpaid", "draft");  // not received
  insertReceivedOrder(other, 7, "2025-02-01 10:00:00", 7);
  // An order for the same vendor in another store. Its 5000 must not show up in any total.
  exec("INSERT INTO purchase_orders (id, supermarket_id, location_id, vendor_id, po_number, "
       "order_date, status, total_amount, received_at) VALUES ('elsewhere', 'sm-other', 'l', ?, "
       "'P', 'd', 'received', 5000, '2025-02-01 10:00:00')",
       {vendor});

  // Goes through the API so that amounts and dates are stored as the real endpoint stores them.
  // ASSERT_EQ inside the lambda ends only the lambda, not the test.
  auto pay = [&](const std::string& vendorId, const std::string& amount, const std::string& date) {
    Response paid = server.post("/api/v1/vendors/payments",
                                {{"vendor_id", vendorId},
                                 {"amount", amount},
                                 {"payment_method", "bank transfer"},
                                 {"payment_date", date}},
                                purchases);
    ASSERT_EQ(paid.status, 201) << paid.body;
  };
  pay(vendor, "100.250", "2025-01-15");
  // An amount that is not a number is accepted and adds 0 to the sum.
  pay(vendor, "abc", "2025-02-01");
  pay(vendor, "25", "2025-03-31");
  pay(vendor, "25", "2025-04-01");
  pay(other, "7", "2025-02-01");

  // balance_due ignores the dates and the paid orders.
  json all = payables("?vendor_id=" + vendor);
  // Purchases are 100 + 200.5 + 50 = 350.5. Payments are 100.25 + 0 + 25 + 25 = 150.25. The
  // balance is 40 + 60 = 100.
  EXPECT_EQ(all["total_purchases"], "350.5");
  EXPECT_EQ(all["total_paid"], "150.25");
  EXPECT_EQ(all["balance_due"], "100");

  struct Range {
    std::string query, purchases, paid;
  };
  // The range applies to an order's received time and to a payment's date. Up to 18:30:00 on 31
  // March the orders give 100 + 200.5 = 300.5, and one second less drops the 200.5. The payment of
  // 31 March has no time, so it counts in both cases and total_paid stays 125.25. Whole sums of
  // orders print as "100.0" but those of payments as "25", and both texts must match exactly.
  for (const Range& range : {
           Range{"&from=2025-01-01", "250.5", "150.25"},
           // A bare date as upper bound covers that whole day.
           Range{"&from=2025-01-01&to=2025-03-31", "200.5", "125.25"},
           Range{"&to=2024-12-31", "100.0", "0"},
           // With a time the bound is inclusive as written.
           Range{"&to=2025-03-31 18:30:00", "300.5", "125.25"},
           Range{"&to=2025-03-31 18:29:59", "100.0", "125.25"},
           Range{"&from=2025-04-01&to=2025-04-01", "50.0", "25"},
       }) {
    std::string query;
    // Spaces are the only characters in these ranges that need escaping in a URL.
    for (char ch : range.query) query += ch == ' ' ? std::string("%20") : std::string(1, ch);
    json figures = payables("?vendor_id=" + vendor + query);
    EXPECT_EQ(figures["total_purchases"], range.purchases) << range.query;
    EXPECT_EQ(figures["total_paid"], range.paid) << range.query;
    EXPECT_EQ(figures["balance_due"], "100") << range.query;
  }
  // The bounds come back as they were sent; the whole-day reading of the upper bound does not show
  // in the echo.
  json echoed = payables("?vendor_id=" + vendor + "&from=2025-01-01&to=2025-03-31");
  EXPECT_EQ(echoed["from"], "2025-01-01");
  EXPECT_EQ(echoed["to"], "2025-03-31");

  Response missing = server.get("/api/v1/vendors/payables", purchases);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, R"({"error":"vendor_id required","code":"INVALID_REQUEST"})");
}

// The vendor id belongs to no vendor and the date is not in the order used elsewhere, yet both are
// stored unchanged. Omitted notes become NULL, and recorded_by comes from the token, not from the
// body.
TEST_F(VendorsTest, PaymentsAreStoredAsSentAndNeverMerged) {
  json body = {{"vendor_id", "any-vendor"},
               {"amount", "1250.500"},
               {"payment_method", "cheque"},
               {"payment_date", "31/03/2025"},
               {"reference_number", "CHQ-9"}};
  Response first = server.post("/api/v1/vendors/payments", body, purchases);
  ASSERT_EQ(first.status, 201) << first.body;
  std::string id = first.body_json()["id"];
  EXPECT_EQ(first.body_json(), (json{{"id", id}, {"message", "Payment recorded"}}));
  EXPECT_EQ(server.rows("SELECT supermarket_id, vendor_id, amount, payment_method, payment_date, "
                        "reference_number, notes, recorded_by FROM vendor_payments WHERE id = ?",
                        {id})[0],
            (json{{"supermarket_id", "sm-test"},
                  {"vendor_id", "any-vendor"},
                  {"amount", "1250.500"},
                  {"payment_method", "cheque"},
                  {"payment_date", "31/03/2025"},
                  {"reference_number", "CHQ-9"},
                  {"notes", nullptr},
                  {"recorded_by", "user-purchases"}}));
  // The payload is JSON text whose keys are sorted by name, so the order in which they are written
  // here does not matter.
  EXPECT_EQ(syncRows()[0]["payload"],
            (json{{"amount", "1250.500"}, {"id", id}, {"vendor_id", "any-vendor"}}).dump());
  // Sending the same body again, even with the same reference number, records a second payment. A
  // client that retries after a lost reply therefore pays twice in the books.
  ASSERT_EQ(server.post("/api/v1/vendors/payments", body, purchases).status, 201);
  EXPECT_EQ(countRows("vendor_payments"), 2);

  // Each required key is tried both missing and empty; the two cases must be refused alike.
  for (const char* key : {"vendor_id", "amount", "payment_method", "payment_date"}) {
    json without = body;
    without.erase(key);
    EXPECT_EQ(server.post("/api/v1/vendors/payments", without, purchases).status, 400) << key;
    without[key] = "";
    EXPECT_EQ(server.post("/api/v1/vendors/payments", without, purchases).status, 400) << key;
  }
  // The amount must be text: as a number, 1250.5 is refused, and it would have lost the final
  // zeros of "1250.500" anyway.
  json numeric = body;
  numeric["amount"] = 1250.5;
  Response refused = server.post("/api/v1/vendors/payments", numeric, purchases);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"Invalid request body","code":"INVALID_REQUEST"})");

  failOn("INSERT", "vendor_payments");
  Response failed = server.post("/api/v1/vendors/payments", body, purchases);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"Failed to record payment","code":"DB_ERROR"})");
  EXPECT_TRUE(logged("record vendor payment failed"));
  // Two payments and two queue rows remain from the two accepted posts, so neither the refused
  // bodies nor the failed insert left anything behind.
  EXPECT_EQ(countRows("vendor_payments"), 2);
  EXPECT_EQ(countRows("sync_queue"), 2);
}

}  // namespace
}  // namespace store::testing
