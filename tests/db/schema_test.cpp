// The project's migrations on a fresh database: the keys and rules the statements rely on.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/clock.h"
#include "db/database.h"
#include "db/migrations.h"
#include "support/temporary_directory.h"

namespace store::db {
namespace {

// GoogleTest builds a new fixture object for each test, so each one starts from its own directory
// and a freshly migrated database file. The clock and logger are declared before the database and
// are therefore destroyed after it.
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = store::testing::makeTemporaryDirectory("schema-test");
    // SQLite leaves foreign key enforcement off unless a connection asks for it, so the connection
    // string turns it on. Without it the tests would not notice a key that rejects a statement.
    database_ = std::move(*Database::Connect(
        (directory_ / "store.db").string() + "?_pragma=journal_mode(WAL)&_pragma=foreign_keys(1)",
        clock_));
    // A failed assertion here keeps the test body from running, so no test works on a half-built
    // schema. TearDown still runs.
    ASSERT_TRUE(RunMigrations(*database_, STORE_SOURCE_DIR "/migrations", logger_).ok());
  }
  void TearDown() override {
    database_.reset();  // Windows removes no file that is still open
    std::filesystem::remove_all(directory_);
  }

  // Reads column 0 of the first row. Neither the query result nor the row is checked before use,
  // so the SQL must succeed and return at least one row, as a COUNT(*) does.
  std::int64_t count(const std::string& sql) { return (*database_->queryRow(sql))->integer(0); }

  // 1700000000 seconds after the Unix epoch is 2023-11-14 22:13:20 UTC, the created_at value that
  // the defaults test expects.
  ManualClock clock_{TimePoint(std::chrono::seconds(1700000000))};
  Logger logger_{clock_, [](std::string_view) {}};
  std::filesystem::path directory_;
  std::unique_ptr<Database> database_;
};

// SetUp has already applied the migrations, so the call here is the second run on the same file
// and meets tables that exist.
TEST_F(SchemaTest, MigrationsApplyOnceAndAgainIsANoOp) {
  EXPECT_GT(count("SELECT COUNT(*) FROM schema_migrations"), 0);
  EXPECT_TRUE(RunMigrations(*database_, STORE_SOURCE_DIR "/migrations", logger_).ok());
}

// With foreign keys on, a key checked at once would reject the first line, because sale-1 has no
// row yet. The schema must leave that order open within a transaction.
TEST_F(SchemaTest, SaleLinesMayPrecedeTheirSaleInOneTransaction) {
  auto tx = database_->begin();
  for (const char* item : {"item-a", "item-b"}) {
    ASSERT_TRUE(tx->exec("INSERT INTO sales_transaction_lines (id, transaction_id, supermarket_id, "
                         "item_id, sku, name_ar, name_en, quantity, unit_price, line_total) "
                         "VALUES (?, 'sale-1', 'sm', ?, '', 'ا', 'A', 1, '1.000', '1')",
                         {std::string("line-") + item, item})
                    .ok());
  }
  ASSERT_TRUE(tx->exec("INSERT INTO sales_transactions (id, supermarket_id, location_id, cashier_id, "
                       "receipt_number, subtotal, total_amount, discount_amount, payment_method, "
                       "status) VALUES ('sale-1', 'sm', 'loc', 'u', 'MAIN-20250304-0001', '2', '2', "
                       "0, 'cash', 'completed')")
                  .ok());
  // Deferred foreign keys are checked at commit, so the successful inserts alone would prove
  // nothing.
  EXPECT_TRUE(tx->commit().ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales_transaction_lines"), 2);
}

TEST_F(SchemaTest, UniquenessRulesThatStatementsRelyOn) {
  ASSERT_TRUE(database_->exec("INSERT INTO items (id, internal_code, name_en, name_ar) VALUES ('i1', 'C1', 'a', 'b')").ok());
  // The id differs from the first row, so the refusal does not come from the primary key.
  EXPECT_FALSE(database_->exec("INSERT INTO items (id, internal_code, name_en, name_ar) VALUES ('i2', 'C1', 'a', 'b')").ok());

  for (const char* id : {"s1", "s2"}) {  // one code may name several items
    EXPECT_TRUE(database_->exec("INSERT INTO supermarket_skus (id, supermarket_id, item_id, sku, sku_type) VALUES (?, 'sm', ?, '628100', 'unit')", {id, id}).ok());
  }

  // SQLite accepts this ON CONFLICT target only if a unique index covers exactly these three
  // columns. The update adds to the stored row: 5 and then 3 gives 8, and the row keeps the id
  // inv-1.
  const char* upsert =
      "INSERT INTO inventory (id, supermarket_id, location_id, item_id, quantity_on_hand, "
      "quantity_purchased) VALUES (?, 'sm', 'loc', 'i1', ?, ?) ON CONFLICT (supermarket_id, "
      "location_id, item_id) DO UPDATE SET quantity_on_hand = quantity_on_hand + "
      "excluded.quantity_on_hand, quantity_purchased = quantity_purchased + excluded.quantity_purchased";
  ASSERT_TRUE(database_->exec(upsert, {"inv-1", 5, 5}).ok());
  ASSERT_TRUE(database_->exec(upsert, {"inv-2", 3, 3}).ok());
  // COUNT(*) folds the table into one row, and the plain columns beside it are well defined only
  // because the table holds a single row, which the last check confirms.
  auto row = *database_->queryRow("SELECT quantity_on_hand, quantity_sold, quantity_reserved, COUNT(*) FROM inventory");
  EXPECT_EQ(row->integer(0), 8);
  EXPECT_EQ(row->integer(1), 0);  // counters default to 0
  EXPECT_EQ(row->integer(2), 0);
  EXPECT_EQ(row->integer(3), 1);

  // RETURNING gives the number after the write: the first call inserts 1, the second hits the
  // conflict and returns 1 + 1 = 2.
  const char* receipt =
      "INSERT INTO receipt_sequences (supermarket_id, location_id, seq_date, last_sequence) VALUES "
      "('sm', 'loc', '2025-03-04', 1) ON CONFLICT (supermarket_id, location_id, seq_date) DO UPDATE "
      "SET last_sequence = last_sequence + 1 RETURNING last_sequence";
  {
    // A statement that writes goes through a transaction on the writer, as in the till.
    auto tx = database_->begin();
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ((*tx->queryRow(receipt))->integer(0), 1);
    EXPECT_EQ((*tx->queryRow(receipt))->integer(0), 2);
    ASSERT_TRUE(tx->commit().ok());
  }

  // Unlike the inventory upsert, this one replaces the quantity: 4 and then 9 leaves 9, not 13.
  const char* opening =
      "INSERT INTO inventory_opening (id, supermarket_id, location_id, item_id, fiscal_year_id, "
      "quantity, unit_cost) VALUES (?, 'sm', 'loc', 'i1', 'fy', ?, '1.5') ON CONFLICT "
      "(supermarket_id, location_id, item_id, fiscal_year_id) DO UPDATE SET quantity = excluded.quantity";
  ASSERT_TRUE(database_->exec(opening, {"o1", 4}).ok());
  ASSERT_TRUE(database_->exec(opening, {"o2", 9}).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_opening"), 1);
  EXPECT_EQ(count("SELECT quantity FROM inventory_opening"), 9);
}

TEST_F(SchemaTest, DefaultsThatInsertsLeaveOut) {
  ASSERT_TRUE(database_->exec("INSERT INTO users (id, supermarket_id, username, password_hash, role, language_preference) VALUES ('u', 'sm', 'n', 'h', 'supervisor', 'ar')").ok());
  auto user = *database_->queryRow("SELECT is_active, ui_theme IS NOT NULL, created_at FROM users");
  EXPECT_EQ(user->integer(0), 1);
  EXPECT_EQ(user->integer(1), 1);
  EXPECT_EQ(user->text(2), "2023-11-14 22:13:20");  // SQLite's now follows the server clock
  auto declared = *database_->query("SELECT last_login_at, created_at, updated_at FROM users");
  // SQLite has no storage class for dates, so the declared type is what tells these columns from
  // plain text.
  for (const auto& type : declared.columns->declaredTypes) EXPECT_EQ(type, "DATETIME");

  ASSERT_TRUE(database_->exec("INSERT INTO sync_queue (table_name, record_id, operation, payload, supermarket_id, source_location_id, source_server_type) VALUES ('t', 'r', 'INSERT', '{}', 'sm', 'loc', 'branch')").ok());
  auto queued = *database_->queryRow("SELECT id, attempts, synced_at FROM sync_queue");
  EXPECT_EQ(queued->integer(0), 1);
  EXPECT_EQ(queued->integer(1), 0);
  EXPECT_TRUE(queued->null(2));
}

}  // namespace
}  // namespace store::db
