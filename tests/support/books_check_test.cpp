// The books' checks that the kill and power-cut tests rest on find what they are there to find:
// a store that sold a few sales passes them, and each fault made by hand in a copy of it (a lost
// line, a repeated receipt, stock off by one, a change never queued for the push, one queued
// twice) is reported. A check that always passed would make those tests prove nothing.
#include "support/books_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace store::testing {
namespace {

using ::testing::HasSubstr;

constexpr std::int64_t kOpening = 1000;

void execute(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int status = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(status, SQLITE_OK) << message << "\n" << sql;
}

TEST(BooksCheck, FindsEachFaultMadeByHandAndNothingInASoundStore) {
  Sandbox sandbox;
  const int port = freePort();
  sandbox.writeDotenv(diskDotenv(port));
  const fs::path database = sandbox.work() / "data" / "store.db";
  fs::create_directories(database.parent_path());
  const std::vector<std::string> items = seedDiskStore(database, 2, kOpening);

  Ledger ledger;
  {
    Process server(sandbox, {}, {});
    ASSERT_TRUE(server.serving(port)) << server.err();
    const std::string token = diskToken("cashier-1", "cashier");
    for (int i = 0; i < 3; ++i) {
      json body{{"payment_method", "cash"},
                {"session_id", "s"},
                {"lines", {{{"item_id", items[0]}, {"quantity", 2}}, {{"item_id", items[1]}, {"quantity", 1}}}}};
      PlainReply reply = postFrom("127.0.0.1", port, "/api/v1/pos/transaction", token, body.dump());
      ASSERT_EQ(reply.status, 201) << reply.body;
      json sold = json::parse(reply.body);
      AcknowledgedSale sale{sold["id"].get<std::string>(), sold["receipt_number"].get<std::string>(), {}};
      for (const json& line : sold["lines"]) {
        sale.lines[line["ID"].get<std::string>()] = line["Quantity"].get<std::int64_t>();
      }
      ledger.sale(std::move(sale));
    }
    server.signal(SIGINT);  // the orderly stop leaves the whole store in the database file
    ASSERT_EQ(server.wait(), 0) << server.err();
  }
  const BooksScope scope{items, kOpening, true, true};
  ASSERT_EQ(checkBooks(database, ledger, scope), std::vector<std::string>{});

  const std::vector<AcknowledgedSale> sales = ledger.sales();
  const std::string firstLine = sales[0].lines.begin()->first;
  struct Sabotage {
    std::string name;
    std::string sql;
    std::string reported;
  };
  const std::vector<Sabotage> sabotages = {
      {"a line of an acknowledged sale lost",
       "DELETE FROM sales_transaction_lines WHERE id = '" + firstLine + "'",
       "line " + firstLine + " of sale " + sales[0].id + " is missing"},
      {"a receipt number given twice",
       "UPDATE sales_transactions SET receipt_number = '" + sales[0].receipt + "' WHERE id = '" +
           sales[1].id + "'",
       "a receipt number was given twice"},
      {"stock off by one",
       "UPDATE inventory SET quantity_on_hand = quantity_on_hand + 1 WHERE item_id = '" + items[1] + "'",
       "stock of " + items[1]},
      {"a change never queued for the push",
       "DELETE FROM sync_queue WHERE record_id = '" + sales[2].id + "'",
       "no sync row of sales_transactions INSERT " + sales[2].id},
      {"a change queued twice",
       "INSERT INTO sync_queue (table_name, record_id, operation, payload, supermarket_id) "
       "SELECT table_name, record_id, operation, payload, supermarket_id FROM sync_queue "
       "WHERE record_id = '" + sales[1].id + "'",
       "sync rows of sales_transactions INSERT " + sales[1].id + ": 2"},
  };
  for (const Sabotage& sabotage : sabotages) {
    SCOPED_TRACE(sabotage.name);
    const fs::path copy = sandbox.root() / "sabotaged.db";
    fs::copy_file(database, copy, fs::copy_options::overwrite_existing);
    execute(copy, sabotage.sql);
    const std::vector<std::string> problems = checkBooks(copy, ledger, scope);
    EXPECT_THAT(problems, ::testing::Contains(HasSubstr(sabotage.reported)));
  }
}

}  // namespace
}  // namespace store::testing
