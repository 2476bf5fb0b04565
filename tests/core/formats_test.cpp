/*
 * Checks the text forms of amounts and times, and the reading of date texts. Tables of exact
 * strings fix the layout, while random values check that an amount reads back as the same double.
 * For times, one table compares four layouts of the same instant, and the parser is tested with
 * accepted texts, refused texts and the output of the formatters.
 */
#include "core/formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace store {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Gives midnight UTC of the date plus the time of day, down to nanoseconds.
TimePoint at(year_month_day date, nanoseconds timeOfDay = 0ns) {
  return TimePoint(sys_days(date)) + timeOfDay;
}

// The text has the fewest digits that still read back as the same double, so 0.1 + 0.2 shows its
// rounding error. The exponent form starts at 1e6 and below 1e-4: 999999 and 0.0001 stay plain,
// 1234567 and 0.00005 do not. The exponent has a sign and at least two digits, and negative zero
// keeps its minus.
TEST(FormatAmount, MatchesGoDefaultFloatText) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {3, "3"},
      {62.5, "62.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.35 * 3, "1.0499999999999998"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {999999, "999999"},
      {123456.7, "123456.7"},
      {0.0001, "0.0001"},
      {0.00005, "5e-05"},
      {0, "0"},
      {-0.0, "-0"},
      {-2.5, "-2.5"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-07"},
      {100, "100"},
      {0.5, "0.5"},
      {0.000123, "0.000123"},
      {-1e6, "-1e+06"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {123456789012, "1.23456789012e+11"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatAmount(c.value), c.text) << "value " << c.value;
  }
}

TEST(FormatAmount, ReadsBackAsTheSameDouble) {
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 random(42);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  for (int i = 0; i < 20000; ++i) {
    // Exponents from -30 to 30 put values on both sides of the two limits where the notation
    // changes.
    const double value = mantissa(random) * std::pow(10.0, exponent(random));
    const std::string text = formatAmount(value);
    // The comparison is exact on purpose: a tolerance would hide a lost last digit.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    const double magnitude = std::fabs(value);
    // Zero is below 1e-4 too but is written plainly, so it has to be excluded here.
    const bool exponentForm = magnitude >= 1e6 || (magnitude < 1e-4 && magnitude != 0);
    EXPECT_EQ(text.find('e') != std::string::npos, exponentForm) << text;
  }
  // Arbitrary bit patterns, sub-normal and huge values included.
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t pattern = bits(random);
    double value;
    // Copying the bytes is the defined way to read an integer's bits as a double; a pointer cast
    // would break the aliasing rules.
    std::memcpy(&value, &pattern, sizeof value);
    // NaN differs even from itself, so the check below would fail for it. Its text and those of
    // the infinities are covered by the table above.
    if (!std::isfinite(value)) continue;
    const std::string text = formatAmount(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

TEST(Timestamps, FormatsOfOneInstant) {
  // Fractions lose their trailing zeros, so 500 ms is written .5 and 120 us is .00012, and the SQL
  // form drops them altogether. The last row lies before 1970: half a second before the epoch
  // belongs to 23:59:59 of the day before, so seconds must be rounded down and not towards zero.
  const struct {
    TimePoint time;
    const char* clock;
    const char* sql;
    const char* date;
    const char* rfc3339;
  } cases[] = {
      {at(2025y / 3 / 4, 10h), "2025-03-04 10:00:00 +0000 UTC", "2025-03-04 10:00:00", "2025-03-04",
       "2025-03-04T10:00:00Z"},
      {at(2025y / 3 / 4, 10h + 123456789ns), "2025-03-04 10:00:00.123456789 +0000 UTC",
       "2025-03-04 10:00:00", "2025-03-04", "2025-03-04T10:00:00.123456789Z"},
      {at(2025y / 3 / 4, 10h + 500ms), "2025-03-04 10:00:00.5 +0000 UTC", "2025-03-04 10:00:00",
       "2025-03-04", "2025-03-04T10:00:00.5Z"},
      {at(2025y / 12 / 31, 23h + 59min + 59s + 120us), "2025-12-31 23:59:59.00012 +0000 UTC",
       "2025-12-31 23:59:59", "2025-12-31", "2025-12-31T23:59:59.00012Z"},
      {at(2024y / 2 / 29, 7h + 5min + 9s + 1ns), "2024-02-29 07:05:09.000000001 +0000 UTC",
       "2024-02-29 07:05:09", "2024-02-29", "2024-02-29T07:05:09.000000001Z"},
      {TimePoint{}, "1970-01-01 00:00:00 +0000 UTC", "1970-01-01 00:00:00", "1970-01-01",
       "1970-01-01T00:00:00Z"},
      {TimePoint{} - 500ms, "1969-12-31 23:59:59.5 +0000 UTC", "1969-12-31 23:59:59", "1969-12-31",
       "1969-12-31T23:59:59.5Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatClockTimestamp(c.time), c.clock);
    EXPECT_EQ(formatSqlTimestamp(c.time), c.sql);
    EXPECT_EQ(formatDate(c.time), c.date);
    EXPECT_EQ(formatRfc3339(c.time), c.rfc3339);
  }
}

TEST(ParseDateTime, AcceptedForms) {
  // A date alone means midnight UTC, and seconds may be left out. Digits after the ninth of a
  // fraction are accepted but have no effect. An offset is subtracted, so 23:00 at -0130 becomes
  // 00:30 on the next day, here also in the next year. A zone name after a numeric offset does not
  // change the result.
  const struct {
    const char* text;
    TimePoint expected;
  } cases[] = {
      {"2024-05-01", at(2024y / 5 / 1)},
      {"2024-05-01Z", at(2024y / 5 / 1)},
      {"2024-05-01 10:00:00", at(2024y / 5 / 1, 10h)},
      {"2024-05-01T10:00:00", at(2024y / 5 / 1, 10h)},
      {"2024-05-01T10:00:00Z", at(2024y / 5 / 1, 10h)},
      {"2024-05-01 10:07", at(2024y / 5 / 1, 10h + 7min)},
      {"2024-05-01T10:07", at(2024y / 5 / 1, 10h + 7min)},
      {"2024-05-01 10:00:00.5", at(2024y / 5 / 1, 10h + 500ms)},
      {"2024-05-01T10:00:00.123456789Z", at(2024y / 5 / 1, 10h + 123456789ns)},
      {"2024-05-01T10:00:00.1234567891234", at(2024y / 5 / 1, 10h + 123456789ns)},
      {"2025-03-04 10:00:00.123 +0000 UTC", at(2025y / 3 / 4, 10h + 123ms)},
      {"2025-03-04 10:00:00 +0000 UTC", at(2025y / 3 / 4, 10h)},
      {"2025-03-04 10:00:00 UTC", at(2025y / 3 / 4, 10h)},
      {"2024-02-29 23:59:59", at(2024y / 2 / 29, 23h + 59min + 59s)},
      // Offsets convert to UTC, across midnight and month ends.
      {"2024-05-01 10:00:00+03:00", at(2024y / 5 / 1, 7h)},
      {"2024-05-01T10:00:00.25-07:00", at(2024y / 5 / 1, 17h + 250ms)},
      {"2024-05-01T01:30:00+0300", at(2024y / 4 / 30, 22h + 30min)},
      {"2024-12-31 23:00:00 -0130 EST", at(2025y / 1 / 1, 30min)},
      {"1970-01-01 00:00:00", TimePoint{}},
  };
  for (const auto& c : cases) {
    const std::optional<TimePoint> parsed = parseDateTime(c.text);
    // Stops before the empty optional would be read below.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text << " read as " << formatRfc3339(*parsed);
  }
}

TEST(ParseDateTime, RoundTripsTheWrittenForms) {
  const TimePoint time = at(2025y / 3 / 4, 10h + 1s + 120us);
  EXPECT_EQ(parseDateTime(formatClockTimestamp(time)), time);
  EXPECT_EQ(parseDateTime(formatRfc3339(time)), time);
  // The SQL form has no fraction, so the 120 microseconds are lost and the whole second is
  // expected back.
  EXPECT_EQ(parseDateTime(formatSqlTimestamp(time)), at(2025y / 3 / 4, 10h + 1s));
}

TEST(ParseDateTime, RefusesOtherTexts) {
  // Fields need their full width and must form a real date, so 2023-02-29 fails where 2024-02-29
  // is accepted. Nothing may follow the text, not even a space. A zone name other than UTC needs a
  // numeric offset before it, and a date alone takes "Z" but no offset. The last two dates must be
  // refused because a 64-bit count of nanoseconds reaches only about 292 years either side of
  // 1970, and converting them would overflow.
  const char* cases[] = {
      "",
      "hello",
      "2024",
      "2024-05",
      "2024-5-01",
      "24-05-01",
      "2024/05/01",
      "2024-13-01",
      "2024-00-10",
      "2024-05-32",
      "2023-02-29",
      "2024-04-31",
      "2024-05-01 24:00:00",
      "2024-05-01 10:60:00",
      "2024-05-01 10:00:60",
      "2024-05-01 10",
      "2024-05-01 10:00:",
      "2024-05-01 10:00:00.",
      "2024-05-01 10:00:00.x",
      "2024-05-01 10:00:00 ",
      "2024-05-01 10:00:00junk",
      "2024-05-01junk",
      "2024-05-01 ",
      " 2024-05-01",
      "2024-05-01T",
      "2024-05-01 10:00:00Zjunk",
      "2024-05-01 10:00:00+3:00",
      "2024-05-01 10:00:00+25:00",
      "2024-05-01 10:00:00 +0000 utc",
      "2024-05-01 10:00:00 +0000 UTC extra",
      "2024-05-01 10:00:00 EST",
      "2024-05-01+03:00",
      "0001-01-01 00:00:00 +0000 UTC",  // beyond what a nanosecond time point holds
      "9999-12-31",
  };
  for (const char* text : cases) {
    // The quotes make an empty text or a stray space visible in the failure message.
    EXPECT_FALSE(parseDateTime(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace store
