#pragma once
// Requests counted by route pattern (never the raw path, so ids make no series), method and
// status class, their durations, and the requests of the last minutes for the system page.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/metrics.h"
#include "http/router.h"

namespace store::http {

struct RouteStats {
  RouteStats(std::string pattern, std::string method)
      : pattern(std::move(pattern)), method(std::move(method)) {}
  const std::string pattern;
  const std::string method;
  std::array<metrics::Counter, 5> byClass;  // 1xx to 5xx
  metrics::LatencyHistogram duration{metrics::kLatencyBounds};
};

// Requests that read (GET, HEAD) and those that write, per minute of the server's clock.
struct MinuteLoad {
  std::int64_t minute = 0;  // minutes since the Unix epoch
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
};

// Puts a counting step in front of every route's chain. Routes of several servers in one
// process with the same method and pattern share their figures. `clock` dates the per-minute
// load and must outlive the router.
void countRoutes(Router& router, const Clock& clock);
// The fallback (dashboard files, unknown paths), counted as "/dashboard/*" or "unmatched".
HandlerFn countFallback(HandlerFn fallback, const Clock& clock);

// Every route requested at least once, in pattern order (a copy of the pointers; the stats live
// as long as the process).
std::vector<const RouteStats*> requestedRoutes();
// The last `minutes` minutes up to `now`'s, oldest first.
std::vector<MinuteLoad> recentLoad(int minutes, TimePoint now);

}  // namespace store::http
