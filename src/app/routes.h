#pragma once
#include "core/clock.h"
#include "core/settings.h"
#include "handlers/handler.h"
#include "http/low_priority.h"
#include "http/rate_limit.h"
#include "http/router.h"

namespace store {

// The route table: every API path with its authentication, rate limit and role guards.
// Reports run on `longReads`, below the priority of the tills' requests.
void registerRoutes(http::Router& router, Handler& handler, http::RateLimiters& limiters,
                    http::LowPriorityWorkers& longReads, const Config& config,
                    const Clock& clock);

}  // namespace store
