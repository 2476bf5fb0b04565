/*
 * Turns amounts and UTC times into text and reads date-times back. formatAmount takes the shortest
 * round-trip digits and places the decimal point itself; the time formatters all start from
 * toCivil, which splits a time point into calendar fields. parseDateTime walks a Reader over the
 * text, checks the ranges, and subtracts the zone offset to get UTC nanoseconds. Nothing here
 * depends on the local time zone or keeps state between calls.
 */
#include "core/formats.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace store {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;

// Decimal digits of the shortest round-trip form and the position of the decimal point
// relative to them: value = 0.d1d2d3... * 10^point.
struct ShortestDigits {
  std::string digits;
  int point = 0;
};

// Expects a finite value that is not negative. 1234.5 prints as "1.2345e+03", which gives digits
// "12345" and point 4. Zero returns no digits at all and point 0.
ShortestDigits shortestDigits(double magnitude) {
  ShortestDigits result;
  if (magnitude == 0) return result;
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  (void)ec;  // 64 bytes always hold a double in scientific form
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') result.digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponentText = text.substr(e + 1);
  // from_chars would stop at the plus sign and leave the exponent at 0.
  if (!exponentText.empty() && exponentText.front() == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  // Scientific form has one digit before the point and 0.d1d2... has none, hence the one extra.
  result.point = exponent + 1;
  return result;
}

// Holds for 0 to 99 only; callers reduce larger values first.
void appendTwoDigits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

struct CivilTime {
  int year, month, day, hour, minute, second;
  std::int64_t nanos;
};

CivilTime toCivil(TimePoint time) {
  // Floor, not truncation: one second before the epoch belongs to 1969-12-31 at 23:59:59, and the
  // time of day stays non-negative.
  const auto day = std::chrono::floor<days>(time);
  const std::chrono::year_month_day ymd{std::chrono::sys_days(day)};
  const std::chrono::hh_mm_ss<nanoseconds> clock(time - day);
  return CivilTime{static_cast<int>(ymd.year()),
                   static_cast<int>(static_cast<unsigned>(ymd.month())),
                   static_cast<int>(static_cast<unsigned>(ymd.day())),
                   static_cast<int>(clock.hours().count()),
                   static_cast<int>(clock.minutes().count()),
                   static_cast<int>(clock.seconds().count()),
                   clock.subseconds().count()};
}

std::string dateText(const CivilTime& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buffer;
}

std::string dateTimeText(const CivilTime& t, char separator) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d%c%02d:%02d:%02d", t.year, t.month, t.day,
                separator, t.hour, t.minute, t.second);
  return buffer;
}

// ".5", ".123456789"; empty for a whole second.
std::string fractionText(std::int64_t nanos) {
  // This return also protects the loop below, which relies on a non-zero digit to stop before it
  // reaches the point. 500000000 becomes ".500000000" and is cut to ".5".
  if (nanos == 0) return {};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, ".%09lld", static_cast<long long>(nanos));
  std::string text(buffer);
  while (text.back() == '0') text.pop_back();
  return text;
}

// A cursor over the text being parsed; every reader consumes only on success.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool done() const { return pos_ == text_.size(); }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool peekDigit() const { return pos_ < text_.size() && isDigit(text_[pos_]); }
  std::string_view rest() const { return text_.substr(pos_); }

  bool accept(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  bool accept(std::string_view s) {
    // substr shortens itself near the end of the text, so a remainder shorter than `s` compares
    // unequal instead of reading past it.
    if (rest().substr(0, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }

  // Exactly `width` decimal digits.
  bool number(int width, int& out) {
    // pos_ never passes the end of the text, so this unsigned subtraction cannot wrap.
    if (text_.size() - pos_ < static_cast<std::size_t>(width)) return false;
    int value = 0;
    for (int i = 0; i < width; ++i) {
      const char c = text_[pos_ + static_cast<std::size_t>(i)];
      if (!isDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    pos_ += static_cast<std::size_t>(width);
    out = value;
    return true;
  }

  // One or more digits after the point, read as nanoseconds; digits past the ninth are ignored.
  bool fraction(std::int64_t& nanos) {
    if (!peekDigit()) return false;
    std::int64_t value = 0;
    int count = 0;
    while (peekDigit()) {
      // Further digits are still consumed, or they would be left for the zone parser to reject.
      if (count < 9) {
        value = value * 10 + (text_[pos_] - '0');
        ++count;
      }
      ++pos_;
    }
    // Scales short fractions up to nanoseconds: ".25" reads 25 with two digits, and seven more
    // zeros make 250000000.
    for (; count < 9; ++count) value *= 10;
    nanos = value;
    return true;
  }

  // An upper-case zone abbreviation such as "UTC" or "CEST".
  bool zoneName() {
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] >= 'A' && text_[end] <= 'Z') ++end;
    // The run of capitals must be 3 to 5 letters long; a longer run fails as a whole instead of
    // being cut.
    if (end - pos_ < 3 || end - pos_ > 5) return false;
    pos_ = end;
    return true;
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// "+03:00" or "+0300" as seconds east of UTC.
bool readOffset(Reader& in, std::int64_t& offsetSeconds) {
  int sign = 0;
  if (in.accept('+')) {
    sign = 1;
  } else if (in.accept('-')) {
    sign = -1;
  } else {
    return false;
  }
  int hours = 0;
  int minutes = 0;
  if (!in.number(2, hours)) return false;
  // The colon is optional, so its result is ignored. "+0330" and "+03:30" both give 12600 seconds.
  in.accept(':');
  if (!in.number(2, minutes)) return false;
  if (hours > 23 || minutes > 59) return false;
  offsetSeconds = sign * (hours * 3600 + minutes * 60);
  return true;
}

// The zone that may follow a time of day: "Z", an offset ("+03:00", " +0000") optionally
// followed by a zone name (" UTC"), or a zone name alone (" UTC" only, since any other
// name says nothing about the offset). Nothing at all means UTC.
bool readZone(Reader& in, std::int64_t& offsetSeconds) {
  offsetSeconds = 0;
  if (in.done()) return true;
  if (in.accept('Z')) return in.done();
  // Tries the offset on a copy, because a blank may introduce either an offset or " UTC". If the
  // offset fails, `in` still stands before the blank for the second attempt.
  Reader probe = in;
  probe.accept(' ');
  if (readOffset(probe, offsetSeconds)) {
    in = probe;
    // A blank after the offset must be followed by a zone name. The name is only skipped; the
    // offset alone decides the time.
    if (in.accept(' ') && !in.zoneName()) return false;
    return in.done();
  }
  if (in.accept(" UTC")) return in.done();
  return false;
}

}  // namespace

std::string formatAmount(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";

  std::string out;
  // signbit also sees negative zero, which prints as "-0"; a comparison with 0 would miss it.
  if (std::signbit(value)) out.push_back('-');
  const ShortestDigits d = shortestDigits(std::fabs(value));
  const int count = static_cast<int>(d.digits.size());
  const int exponent = d.point - 1;

  // Exponents from -4 to 5 print in plain form, others in scientific: 999999 stays as it is,
  // 1500000 becomes "1.5e+06" and 0.00001 becomes "1e-05". Zero has no digits and must skip this
  // branch, which reads digits[0].
  if (count > 0 && (exponent < -4 || exponent >= 6)) {
    out.push_back(d.digits[0]);
    if (count > 1) {
      out.push_back('.');
      out.append(d.digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    // The exponent has at least two digits; a third is written only when needed, as in "1e+100".
    if (magnitude >= 100) out.push_back(static_cast<char>('0' + magnitude / 100));
    appendTwoDigits(out, magnitude % 100);
    return out;
  }

  if (d.point > 0) {
    // Positions past the last digit are filled with zeros: 1200 has digits "12" and point 4.
    for (int i = 0; i < d.point; ++i) out.push_back(i < count ? d.digits[i] : '0');
  } else {
    out.push_back('0');
  }
  if (count > d.point) {
    out.push_back('.');
    // A negative point yields the zeros after the decimal point: 0.00012 has digits "12" and point
    // -3, so three zeros come before "12".
    for (int i = d.point; i < count; ++i) out.push_back(i < 0 ? '0' : d.digits[i]);
  }
  return out;
}

std::string formatClockTimestamp(TimePoint time) {
  const CivilTime t = toCivil(time);
  return dateTimeText(t, ' ') + fractionText(t.nanos) + " +0000 UTC";
}

// Drops fractions of a second, so times within the same second give equal text.
std::string formatSqlTimestamp(TimePoint time) { return dateTimeText(toCivil(time), ' '); }

std::string formatDate(TimePoint time) { return dateText(toCivil(time)); }

std::string formatRfc3339(TimePoint time) {
  const CivilTime t = toCivil(time);
  return dateTimeText(t, 'T') + fractionText(t.nanos) + "Z";
}

// Accepts a day alone, or a day and time separated by a blank or 'T', with optional seconds,
// fraction and zone. The whole text must be consumed; anything left over yields an empty optional.
std::optional<TimePoint> parseDateTime(std::string_view text) {
  Reader in(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t nanos = 0;
  std::int64_t offsetSeconds = 0;

  if (!in.number(4, year) || !in.accept('-') || !in.number(2, month) || !in.accept('-') ||
      !in.number(2, day)) {
    return std::nullopt;
  }
  if (in.accept(' ') || in.accept('T')) {
    if (!in.number(2, hour) || !in.accept(':') || !in.number(2, minute)) return std::nullopt;
    if (in.accept(':')) {
      if (!in.number(2, second)) return std::nullopt;
      if (in.accept('.') && !in.fraction(nanos)) return std::nullopt;
    }
    if (!readZone(in, offsetSeconds)) return std::nullopt;
  } else {
    in.accept('Z');
    if (!in.done()) return std::nullopt;
  }
  // Reader::number checks only the digit count, so ranges are tested here. A leap second written
  // as 60 is refused.
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;

  // Whole seconds since the epoch, checked against what nanoseconds in 64 bits can hold
  // (about the years 1678 to 2261) before scaling.
  const std::int64_t dayCount = std::chrono::sys_days(date).time_since_epoch().count();
  // Local time minus the offset gives UTC: 12:00 at +03:00 subtracts 10800 seconds and becomes
  // 09:00.
  const std::int64_t totalSeconds =
      dayCount * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  // One second is held back at the top because up to 999999999 nanoseconds are added after
  // scaling. The lower bound needs no such reserve, since the fraction only moves the result
  // upwards.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  constexpr std::int64_t kMinSeconds = std::numeric_limits<std::int64_t>::min() / 1'000'000'000;
  if (totalSeconds > kMaxSeconds || totalSeconds < kMinSeconds) return std::nullopt;
  return TimePoint(nanoseconds(totalSeconds * 1'000'000'000 + nanos));
}

}  // namespace store
