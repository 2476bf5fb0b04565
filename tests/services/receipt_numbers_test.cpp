/*
 * Takes receipt numbers from a test server's database and checks their three parts: location code,
 * UTC day and count. The count is a row of receipt_sequences for each location and day, changed in
 * the caller's transaction, so it commits or rolls back with it. take() returns the raw outcome
 * after a chosen ending, while next() demands success. The code is read from the location's row,
 * so the fixture inserts two locations first.
 */
#include "services/receipt_numbers.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/test_server.h"

namespace store::services {
namespace {

using namespace std::chrono;
using store::testing::TestServer;

class ReceiptNumbers : public ::testing::Test {
 protected:
  ReceiptNumbers() {
    for (auto [id, code] : {std::pair{"loc-main", "MB01"}, std::pair{"loc-2", "BR02"}}) {
      auto inserted = server.db().exec(
          "INSERT INTO locations (id, supermarket_id, location_code) VALUES (?, 'sm-test', ?)",
          {id, code});
      // An ASSERT macro returns from its function, which a constructor does not allow, so a failed
      // insert is only reported.
      EXPECT_TRUE(inserted);
    }
  }

  // Takes a number in a transaction of its own, committed or rolled back.
  Result<std::string> take(const std::string& location, bool commit = true,
                           const std::string& store = "sm-test") {
    auto tx = server.db().begin();
    EXPECT_TRUE(tx);
    auto number = NextReceiptNumber(*tx, server.clock, store, location);
    // The transaction ends before the result is returned, so the next call sees either the new
    // count or, after a rollback, the old one.
    if (commit) {
      EXPECT_TRUE(tx->commit());
    } else {
      tx->rollback();
    }
    return number;
  }

  std::string next(const std::string& location) {
    auto number = take(location);
    EXPECT_TRUE(number) << (number ? "" : number.error().message);
    // A failure gives empty text, so the caller's comparison fails too and no value is read from a
    // failed result.
    return number ? *number : "";
  }

  TestServer server;
};

TEST_F(ReceiptNumbers, CountPerLocationAndRestartAtUtcMidnight) {
  EXPECT_EQ(next("loc-main"), "MB01-20250304-0001");
  EXPECT_EQ(next("loc-main"), "MB01-20250304-0002");
  EXPECT_EQ(next("loc-2"), "BR02-20250304-0001");
  EXPECT_EQ(next("loc-main"), "MB01-20250304-0003");

  // The last nanosecond of the UTC day, then the first of the next one.
  server.clock.set(TimePoint(sys_days(year(2025) / March / 5)) - nanoseconds(1));
  EXPECT_EQ(next("loc-main"), "MB01-20250304-0004");
  server.clock.advance(nanoseconds(1));
  // The new day has no counter row yet, so both locations start again at 0001.
  EXPECT_EQ(next("loc-main"), "MB01-20250305-0001");
  EXPECT_EQ(next("loc-2"), "BR02-20250305-0001");

  auto counters = server.rows(
      "SELECT location_id, seq_date, last_sequence FROM receipt_sequences "
      "ORDER BY seq_date, location_id");
  EXPECT_EQ(counters, json::parse(R"([
    {"location_id": "loc-2", "seq_date": "2025-03-04", "last_sequence": 1},
    {"location_id": "loc-main", "seq_date": "2025-03-04", "last_sequence": 4},
    {"location_id": "loc-2", "seq_date": "2025-03-05", "last_sequence": 1},
    {"location_id": "loc-main", "seq_date": "2025-03-05", "last_sequence": 1}])"));
}

TEST_F(ReceiptNumbers, RolledBackNumberIsGivenOutAgain) {
  EXPECT_EQ(next("loc-main"), "MB01-20250304-0001");
  auto discarded = take("loc-main", /*commit=*/false);
  ASSERT_TRUE(discarded);
  // The number was handed out before the rollback took the count back from 2 to 1, so the next
  // call gives 0002 again.
  EXPECT_EQ(*discarded, "MB01-20250304-0002");
  EXPECT_EQ(next("loc-main"), "MB01-20250304-0002");
}

TEST_F(ReceiptNumbers, ZeroFillingWidensButNeverCuts) {
  // The row holds the last number given, so the next is 9999. Four digits are a minimum width:
  // 10000 keeps its fifth.
  ASSERT_TRUE(server.db().exec(
      "INSERT INTO receipt_sequences (supermarket_id, location_id, seq_date, last_sequence) "
      "VALUES ('sm-test', 'loc-main', '2025-03-04', 9998)"));
  EXPECT_EQ(next("loc-main"), "MB01-20250304-9999");
  EXPECT_EQ(next("loc-main"), "MB01-20250304-10000");
}

TEST_F(ReceiptNumbers, UnknownLocationFails) {
  // A location row of another store does not count either.
  ASSERT_TRUE(
      server.db().exec("INSERT INTO locations (id, supermarket_id, location_code) VALUES ('loc-x', "
                       "'sm-other', 'X')"));
  for (const char* location : {"loc-missing", "loc-x"}) {
    // loc-x exists, but under sm-other while take() asks for sm-test, so the lookup has to match
    // the store as well.
    auto number = take(location);
    ASSERT_FALSE(number) << location;
    EXPECT_TRUE(number.error().message.starts_with("failed to get location code: "))
        << number.error().message;
  }
}

}  // namespace
}  // namespace store::services
