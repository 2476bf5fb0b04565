/*
 * Runs Logger on a hand-moved clock and collects its output in a vector, so that no test depends
 * on real time or a real stream. Each test logs something, then looks at the raw line or at its
 * parsed form. The clock stands still unless a test advances it, which makes timestamps and the
 * counts per second exact.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include "core/clock.h"

namespace store {
namespace {

class LogTest : public ::testing::Test {
 protected:
  // Members are built in this order, and logger takes the clock, so the clock must come first.
  ManualClock clock{TimePoint(std::chrono::seconds(1700000000))};
  std::vector<std::string> lines;
  Logger logger{clock, [this](std::string_view line) { lines.emplace_back(line); }};

  // Parsing into ordered_json keeps the keys in the order they were written. At least one line
  // must have been logged, as back() on an empty vector is undefined.
  ordered_json last() { return ordered_json::parse(lines.back()); }
};

TEST_F(LogTest, InfoLineHasLevelTimeCallerMessageThenFieldsInOrder) {
  clock.advance(std::chrono::milliseconds(250));
  logger.info("request", {{"method", "GET"}, {"status", 200}, {"duration", store::seconds(std::chrono::milliseconds(1500))}, {"user_id", nullptr}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].back(), '\n');
  ordered_json line = last();
  std::vector<std::string> keys;
  for (auto it = line.begin(); it != line.end(); ++it) keys.push_back(it.key());
  // The four fixed keys come first, then the fields as the call gave them; a null field is written
  // and not left out.
  EXPECT_EQ(keys, (std::vector<std::string>{"level", "ts", "caller", "msg", "method", "status",
                                            "duration", "user_id"}));
  EXPECT_EQ(line["level"], "info");
  EXPECT_DOUBLE_EQ(line["ts"].get<double>(), 1700000000.25);
  EXPECT_NE(line["caller"].get<std::string>().find("log_test.cpp:"), std::string::npos);
  EXPECT_EQ(line["duration"], 1.5);
  EXPECT_TRUE(line["user_id"].is_null());
  EXPECT_FALSE(line.contains("stacktrace"));
}

TEST_F(LogTest, ErrorLinesCarryAStackTrace) {
  logger.error("create vendor failed", {{"error", "disk I/O error"}});
  ordered_json line = last();
  EXPECT_EQ(line["level"], "error");
  EXPECT_EQ(line["error"], "disk I/O error");
  EXPECT_TRUE(line["stacktrace"].is_string());
  logger.warn("careful");
  EXPECT_EQ(last()["level"], "warn");
  EXPECT_FALSE(last().contains("stacktrace"));
}

TEST_F(LogTest, SamplingKeepsTheFirstHundredThenEveryHundredthPerSecond) {
  for (int i = 0; i < 350; ++i) logger.info("busy");
  // 1..100, then 200 and 300.
  EXPECT_EQ(lines.size(), 102u);
  logger.info("other");  // another message has its own count
  EXPECT_EQ(lines.size(), 103u);
  logger.warn("busy");  // so does another level
  EXPECT_EQ(lines.size(), 104u);
  // Without this step the next "busy" would be the 351st info call of its second and be dropped,
  // being neither among the first hundred nor a multiple of one hundred.
  clock.advance(std::chrono::seconds(1));
  logger.info("busy");  // a new second starts afresh
  EXPECT_EQ(lines.size(), 105u);
}

TEST_F(LogTest, TextIsEscapedLikeReplies) {
  logger.info("a <b> & c", {{"error", "bad \"quote\"\n"}});
  EXPECT_NE(lines.back().find("a \\u003cb\\u003e \\u0026 c"), std::string::npos);
  EXPECT_EQ(last()["error"], "bad \"quote\"\n");
}

}  // namespace
}  // namespace store
