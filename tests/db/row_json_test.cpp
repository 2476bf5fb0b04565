#include "db/row_json.h"
#include "db/row_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/clock.h"
#include "db/database.h"
#include "support/temporary_directory.h"

namespace store::db {
namespace {

TEST(RowJson, RendersSqliteKindsAndDeclaredDateTimesInRfc3339) {
  ManualClock clock{TimePoint(std::chrono::seconds(1700000000))};
  // A file, not ":memory:": reads run on connections of their own that must see the table.
  auto folder = store::testing::makeTemporaryDirectory("row-json-test");
  auto database = std::move(*Database::Connect((folder / "t.db").string(), clock));
  ASSERT_TRUE(database
                  ->exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, n TEXT, b BLOB, d DATETIME, "
                         "d2 DATE, ts TIMESTAMP, plain TEXT, odd DATETIME)")
                  .ok());
  ASSERT_TRUE(database
                  ->exec("INSERT INTO t VALUES (7, 400.0, '12.500', NULL, CAST('raw' AS BLOB), "
                         "'2024-05-01 10:00:00', '2024-05-01', "
                         "'2025-03-04 10:00:00.123456789 +0000 UTC', '2024-05-01 10:00:00', "
                         "'not a date')")
                  .ok());
  auto rows = database->query("SELECT * FROM t");
  json rendered = rowsToJson(*rows);
  ASSERT_EQ(rendered.size(), 1u);
  EXPECT_EQ(toJsonText(rendered[0]),
            "{\"b\":\"raw\",\"d\":\"2024-05-01T10:00:00Z\",\"d2\":\"2024-05-01T00:00:00Z\","
            "\"i\":7,\"n\":null,\"odd\":\"not a date\",\"plain\":\"2024-05-01 10:00:00\",\"r\":400,"
            "\"s\":\"12.500\",\"ts\":\"2025-03-04T10:00:00.123456789Z\"}");
  EXPECT_EQ(rowsToJson(*database->query("SELECT * FROM t WHERE 0")), json::array());

  // Lists written straight to text read exactly as the rendered values do: key order, the last
  // of two equal names, escapes, invalid UTF-8, numbers, date-times, no rows.
  ASSERT_TRUE(database
                  ->exec("INSERT INTO t VALUES (-9007199254740993, 1e-7, 'a<b>&\"q\"\\', "
                         "'line' || char(10) || char(8232), CAST(x'41ff42' AS BLOB), 'x', NULL, NULL, "
                         "'', '2025-12-31 23:59:59')")
                  .ok());
  for (const char* sql : {"SELECT * FROM t", "SELECT * FROM t WHERE 0",
                          "SELECT i AS z, s AS a, r AS z, d FROM t",
                          "SELECT 2.5 AS half, 1e21 AS big, NULL AS absent FROM t",
                          // Enough rows to outgrow the text's room many times over, with texts
                          // to escape and long texts among them.
                          "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n "
                          "WHERE k < 3000) SELECT k, k * 0.25 AS quarter, printf('item %d', k) "
                          "AS name, CASE WHEN k % 7 = 0 THEN 'a<b' || k END AS odd, "
                          "CASE WHEN k % 500 = 0 THEN printf('%.*c', 5000, 'x') END AS long "
                          "FROM n"}) {
    auto listed = database->query(sql);
    ASSERT_TRUE(listed.ok()) << sql << ": " << listed.error().message;
    std::string written;
    appendRowsJson(written, *listed);
    EXPECT_EQ(written, toJsonText(rowsToJson(*listed))) << sql;
    // The same text when the rows are written while they are read, after what is already there.
    std::string streamed = "{\"data\":";
    auto count = database->queryJson(streamed, sql);
    ASSERT_TRUE(count.ok()) << sql << ": " << count.error().message;
    EXPECT_EQ(*count, listed->size());
    EXPECT_EQ(streamed, "{\"data\":" + written) << sql;
  }
  // A statement that fails leaves the text as it was.
  std::string untouched = "[1]";
  EXPECT_FALSE(database->queryJson(untouched, "SELECT * FROM no_such_table").ok());
  EXPECT_EQ(untouched, "[1]");
  database.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace store::db
