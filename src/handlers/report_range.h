#pragma once
// The date range that most reports require: "date_from" and "date_to", both given and not empty.
#include <optional>
#include <string>

#include "http/context.h"
#include "http/reply.h"

namespace store {

struct DateRange {
  std::string from;
  std::string to;
};

inline std::optional<DateRange> requiredDateRange(const http::Context& c) {
  DateRange range{c.query("date_from"), c.query("date_to")};
  if (range.from.empty() || range.to.empty()) return std::nullopt;
  return range;
}

inline http::Reply dateRangeRequired() {
  return http::invalidRequest("date_from and date_to required");
}

}  // namespace store
