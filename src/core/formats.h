#pragma once
// The textual forms in which values are stored and returned.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace store {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// The shortest decimal text that reads back as the same double: "3", "62.5",
// "0.30000000000000004"; exponent form from 1e+06 up and below 1e-04 ("1e+06", "5e-05").
std::string formatAmount(double value);

// Clock timestamp as stored: "2025-03-04 10:00:00.123456789 +0000 UTC"; the fraction
// drops trailing zeros and is absent when zero.
std::string formatClockTimestamp(TimePoint time);

// SQLite's datetime('now') form: "2025-03-04 10:00:00" (UTC, whole seconds).
std::string formatSqlTimestamp(TimePoint time);

// "2025-03-04" (UTC).
std::string formatDate(TimePoint time);

// RFC 3339 in UTC with up to nine fraction digits, trailing zeros dropped: "2025-03-04T10:00:00.5Z".
std::string formatRfc3339(TimePoint time);

// Reads the date-time texts that the store holds: "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS[.f…]",
// the same with "T" in place of the space, optionally followed by "Z", a numeric zone
// ("+03:00", "+0300", " +0000") and/or a zone name (" UTC"). Empty when the text is none of these.
std::optional<TimePoint> parseDateTime(std::string_view text);

}  // namespace store
