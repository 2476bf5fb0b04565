// Faults under the server: a database that fills up, one that refuses writes, and a central
// server that is away for hours.
#include "handlers/pos_fixture.h"
#include "services/sync_worker.h"
#include "support/fake_central.h"

namespace store::testing {
namespace {

// Runs sales against a database made to fail and compares snapshots taken before and after, so
// that a partly applied write shows up as a difference.
class Faults : public PosTest {
 protected:
  // What a failed write must leave exactly as it was.
  json books() {
    // Tables that gain rows are compared by count. Inventory and receipt sequences are compared in
    // full, because a sale changes values inside their existing rows.
    return {count("sales_transactions"), count("sales_transaction_lines"), count("sync_queue"),
            count("idempotency_keys"), server.rows("SELECT * FROM inventory ORDER BY id"),
            server.rows("SELECT * FROM receipt_sequences")};
  }

  // Each request carries 20 lines with a sku of 2000 characters, 40,000 in all, so that few sales
  // are needed to reach the page limit. The key is chosen by the caller so that a refused request
  // can be repeated under it.
  Response bigSale(const std::string& item, const std::string& key) {
    json lines = json::array();
    for (int i = 0; i < 20; ++i) {
      lines.push_back({{"item_id", item}, {"sku", std::string(2000, 'a' + i % 26)}, {"quantity", 1}});
    }
    server.clock.advance(std::chrono::seconds(1));
    return server.request("POST", "/api/v1/pos/transaction",
                          json{{"payment_method", "cash"}, {"session_id", "s"}, {"lines", lines}}.dump(),
                          {{"Authorization", "Bearer " + cashier()},
                           {"Content-Type", "application/json"},
                           {"Idempotency-Key", key}});
  }
};

TEST_F(Faults, AFullDatabaseRefusesTheSaleWholeAndKeepsServingReads) {
  const std::string item = addItem({.onHand = 100000});
  const std::int64_t pages = integer("PRAGMA page_count");
  // SQLite refuses to grow the file past this many pages, which acts like a full disk after 300
  // more. The limit belongs to the connection, so it must be set on the one the server writes
  // through.
  exec("PRAGMA max_page_count = " + std::to_string(pages + 300));

  int sold = 0;
  Response refused;
  json before;
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Which attempt will fail is not known beforehand, so the snapshot is renewed before each one
    // and ends up as the state just before the refusal.
    before = books();
    Response r = bigSale(item, "full-" + std::to_string(attempt));
    if (r.status != 201) {
      refused = r;
      break;
    }
    ++sold;
  }
  // If all 200 sales succeed, `refused` is never assigned and this stops the test.
  ASSERT_EQ(refused.status, 500) << "the database never filled";
  EXPECT_GT(sold, 0);
  EXPECT_EQ(refused.body_json()["code"], "DB_ERROR") << refused.body;
  EXPECT_EQ(books(), before) << "nothing of the refused sale is left";
  EXPECT_EQ(count("sync_queue"), sold) << "every recorded sale has its sync row";
  EXPECT_EQ(count("idempotency_keys"), sold);

  Response stock = server.get("/api/v1/inventory", cashier());
  EXPECT_EQ(stock.status, 200) << stock.body;
  EXPECT_EQ(server.get("/health").status, 200);

  // With room again the same request goes through: the refusal was not remembered.
  exec("PRAGMA max_page_count = 1073741823");
  // Attempts count from 0 and each success adds one to `sold`, so this is the refused key: after
  // 12 sales under full-0 to full-11, the refused one was full-12.
  Response retried = bigSale(item, "full-" + std::to_string(sold));
  EXPECT_EQ(retried.status, 201) << retried.body;
  EXPECT_EQ(count("sales_transactions"), sold + 1);
}

TEST_F(Faults, ADatabaseThatRefusesWritesAnswersErrorsAndStillReads) {
  const std::string item = addItem({.onHand = 10});
  // Made while writes still work, so that the void below has a real sale to act on.
  const std::string saleID = saleOf({{item, 1}});
  // The connection is made read-only, as a database file on a read-only medium would be.
  exec("PRAGMA query_only = 1");
  // Taken after the switch to read-only; the sale, the void and the return must each fail without
  // changing it.
  const json before = books();

  Response sale = sell({{item, 1}}, cashier());
  EXPECT_EQ(sale.status, 500) << sale.body;
  Response voided = pos("/api/v1/pos/transaction/" + saleID + "/void",
                        {{"void_reason", "r"}}, supervisor());
  EXPECT_EQ(voided.status, 500) << voided.body;
  Response returned = pos("/api/v1/returns",
                          {{"item_id", item}, {"quantity", 1}, {"resolution", "cash_refund"}},
                          supervisor());
  EXPECT_EQ(returned.status, 500) << returned.body;
  EXPECT_EQ(books(), before);

  EXPECT_EQ(server.get("/api/v1/inventory", cashier()).status, 200);
  exec("PRAGMA query_only = 0");
  // The same kind of sale succeeds once writes are allowed, so the earlier errors came from the
  // setting alone.
  EXPECT_EQ(sell({{item, 1}}, cashier()).status, 201);
}

TEST_F(Faults, RowsWaitThroughAnOutageOfHoursAndArePushedInOrder) {
  const std::string item = addItem({.onHand = 1000});
  for (int i = 0; i < 130; ++i) {
    Response r = sell({{item, 1}}, cashier());
    ASSERT_EQ(r.status, 201) << r.body;
  }
  Config config = testConfig();
  // Nothing listens on this port, so connections are refused at once and hundreds of passes stay
  // quick.
  config.CentralURL = "http://127.0.0.1:" + std::to_string(closedLoopbackPort());
  Logger quiet(server.clock, [](std::string_view) {});
  SyncWorker worker(server.db(), config, quiet, server.clock,
                    {.requestTimeout = std::chrono::milliseconds(2000)});

  // Six hours of passes, one a minute, each stopped at the first refused connection.
  for (int minute = 0; minute < 6 * 60; ++minute) {
    server.clock.advance(std::chrono::minutes(1));
    SyncPassReport pass = worker.runOnce();
    ASSERT_EQ(pass.accepted, 0u);
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL"), 130);
  // Each pass stops at the oldest row, so that row alone collects all 6 * 60 = 360 attempts.
  EXPECT_EQ(integer("SELECT attempts FROM sync_queue ORDER BY id LIMIT 1"), 360);

  FakeCentral central;
  // The worker is not built again, so this works only if it reads the address from this `config`
  // object on a later pass.
  config.CentralURL = central.url();
  // A pass takes at most 100 rows, so the 130 waiting ones need two: 100, then 30.
  EXPECT_EQ(worker.runOnce().accepted, 100u);
  EXPECT_EQ(worker.runOnce().accepted, 30u);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL"), 0);

  json queued = server.rows("SELECT record_id FROM sync_queue ORDER BY id");
  auto requests = central.requests();
  // One request per row, with none repeated; the loop then compares them with the queue's id
  // order.
  ASSERT_EQ(requests.size(), queued.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].bodyJson()["record_id"], queued[i]["record_id"]) << i;
  }
}

}  // namespace
}  // namespace store::testing
