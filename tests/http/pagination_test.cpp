/*
 * Parses each query text into a request, builds a Context on it and compares the limit and offset
 * that paginationParams computes. An unusable page or limit falls back on its own, to 1 or 50, so
 * page=2&limit=201 gives offset (2 - 1) * 50 = 50.
 */
#include "http/pagination.h"

#include <gtest/gtest.h>

namespace store::http {
namespace {

TEST(Pagination, PageAndLimitRules) {
  struct Case {
    const char* query;
    std::int64_t limit;
    std::int64_t offset;
  };
  const Case cases[] = {
      {"", 50, 0},
      {"page=0&limit=500", 50, 0},
      {"page=3&limit=20", 20, 40},
      {"page=abc", 50, 0},
      {"page=2&limit=abc", 50, 50},
      {"page=-4&limit=200", 200, 0},
      {"page=2&limit=201", 50, 50},
      {"page=2&limit=1", 1, 1},
      {"page=1.5", 50, 0},
      {"page=99999999999999999999", 50, 0},
  };
  for (const Case& c : cases) {
    httplib::Request request;
    httplib::detail::parse_query_text(c.query, request.params);
    Context context(request);
    Page page = paginationParams(context);
    EXPECT_EQ(page.limit, c.limit) << c.query;
    EXPECT_EQ(page.offset, c.offset) << c.query;
  }
}

}  // namespace
}  // namespace store::http
