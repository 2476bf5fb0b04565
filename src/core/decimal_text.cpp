/*
 * Validates numbers and calendar days sent as text, and steps a day forward. The checks look at
 * the whole text and do not trim blanks. isDayText and nextDayText share readDay, so they agree on
 * what a valid day is.
 */
#include "core/decimal_text.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>

namespace store {
namespace {

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // The cast matters: isdigit is undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::optional<std::chrono::year_month_day> readDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!allDigits(text.substr(0, 4)) || !allDigits(text.substr(5, 2)) ||
      !allDigits(text.substr(8, 2))) {
    return std::nullopt;
  }
  int year = 0;
  unsigned month = 0, day = 0;
  // The conversion results can be ignored, as the digits were checked above.
  std::from_chars(text.data(), text.data() + 4, year);
  std::from_chars(text.data() + 5, text.data() + 7, month);
  std::from_chars(text.data() + 8, text.data() + 10, day);
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                   std::chrono::day(day)};
  // Refuses days that do not exist: 2023-02-29 fails, 2024-02-29 passes.
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

bool isDecimalText(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) return allDigits(text);
  // Both sides need digits, so "5." and ".5" fail; in "1.2.3" the second part is "2.3", whose
  // point is no digit.
  return allDigits(text.substr(0, point)) && allDigits(text.substr(point + 1));
}

std::optional<double> parseFloatText(std::string_view text) {
  // from_chars does not accept a leading plus, so one is removed here; "++2" still fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Catches values out of range, such as "1e999", and trailing text, as in "12x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool isDayText(std::string_view text) { return readDay(text).has_value(); }

std::string nextDayText(std::string_view day) {
  auto date = readDay(day);
  // Text that is not a valid day comes back unchanged.
  if (!date) return std::string(day);
  // Going through a day count carries over months and years: 2024-12-31 becomes 2025-01-01.
  const std::chrono::year_month_day next{std::chrono::sys_days(*date) + std::chrono::days(1)};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(next.year()),
                static_cast<unsigned>(next.month()), static_cast<unsigned>(next.day()));
  return buffer;
}

}  // namespace store
