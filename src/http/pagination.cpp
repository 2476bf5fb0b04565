/*
 * Turns the page and limit of a query string into a row limit and offset, replacing unusable
 * values instead of refusing the request.
 */
#include "http/pagination.h"

#include <charconv>

namespace store::http {
namespace {

std::int64_t parseOrZero(const std::string& text) {
  std::int64_t value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // from_chars reads a leading minus but not a plus.
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, error] = std::from_chars(begin, end, value);
  // Trailing characters or a value beyond 64 bits also give 0: "12x" is not read as 12.
  if (error != std::errc() || ptr != end || begin == end) return 0;
  return value;
}

}  // namespace

Page paginationParams(const Context& context) {
  std::string pageText = context.hasQuery("page") ? context.query("page") : "1";
  std::string limitText = context.hasQuery("limit") ? context.query("limit") : "50";
  std::int64_t page = parseOrZero(pageText);
  std::int64_t limit = parseOrZero(limitText);
  if (page < 1) page = 1;
  if (limit < 1 || limit > 200) limit = 50;
  if (page > INT64_MAX / 200) page = INT64_MAX / 200;  // keeps the offset from overflowing
  // Page 3 with a limit of 20 skips 40 rows.
  return Page{limit, (page - 1) * limit};
}

}  // namespace store::http
