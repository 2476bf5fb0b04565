/*
 * Counts requests in two places shared by the whole process: a table of figures per route, and a
 * ring of per-minute slots. countRoutes() and countFallback() look up the table entries in advance
 * and wrap the handlers, so a request reaches its counters through a plain pointer. counted()
 * times the wrapped call and record() stores the result, which requestedRoutes() and recentLoad()
 * read back. Table entries are not removed, and the stored pointers depend on that.
 */
#include "http/route_metrics.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

namespace store::http {
namespace {

struct Table {
  std::mutex mutex;
  // Sorted by pattern, then method, which gives requestedRoutes() its order.
  std::map<std::pair<std::string, std::string>, std::unique_ptr<RouteStats>> routes;
};

Table& table() {
  static Table instance;
  return instance;
}

RouteStats& statsFor(const std::string& pattern, const std::string& method) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  // A new key starts with a null pointer, filled under the same lock; asking again for the same
  // pair returns the same figures.
  auto& slot = t.routes[{pattern, method}];
  if (!slot) slot = std::make_unique<RouteStats>(pattern, method);
  return *slot;
}

constexpr std::size_t kMinutesKept = 16;

struct LoadSlot {
  std::atomic<std::int64_t> minute{0};
  std::atomic<std::uint64_t> reads{0};
  std::atomic<std::uint64_t> writes{0};
};

std::array<LoadSlot, kMinutesKept>& loadSlots() {
  static std::array<LoadSlot, kMinutesKept> slots;
  return slots;
}

std::int64_t minuteOf(TimePoint time) {
  return std::chrono::duration_cast<std::chrono::minutes>(time.time_since_epoch()).count();
}

void countLoad(bool read, TimePoint now) {
  const std::int64_t minute = minuteOf(now);
  // Minute 35 uses slot 3, as minutes 19 and 51 do, so the minute stored in the slot tells whose
  // counts it holds.
  LoadSlot& slot = loadSlots()[static_cast<std::size_t>(minute) % kMinutesKept];
  std::int64_t seen = slot.minute.load(std::memory_order_relaxed);
  // The first request of a new minute clears what the slot held sixteen minutes ago; requests
  // racing with it may be lost, which a load figure can afford.
  if (seen != minute && slot.minute.compare_exchange_strong(seen, minute)) {
    slot.reads.store(0, std::memory_order_relaxed);
    slot.writes.store(0, std::memory_order_relaxed);
  }
  (read ? slot.reads : slot.writes).fetch_add(1, std::memory_order_relaxed);
}

void record(RouteStats& stats, const std::string& method, int status,
            std::chrono::steady_clock::duration took, const Clock& clock) {
  // Status 204 gives index 1; anything below 100 or above 599 is counted in the nearest class,
  // keeping the index within the array.
  std::size_t statusClass = static_cast<std::size_t>(std::clamp(status / 100, 1, 5) - 1);
  stats.byClass[statusClass].add();
  stats.duration.observe(std::chrono::duration_cast<std::chrono::nanoseconds>(took));
  countLoad(method == "GET" || method == "HEAD", clock.now());
}

Reply counted(RouteStats& stats, Context& context, const Clock& clock,
              const std::function<Reply()>& run) {
  if (!metrics::counting()) return run();
  const auto started = std::chrono::steady_clock::now();
  try {
    Reply reply = run();
    record(stats, context.method(), reply.status, std::chrono::steady_clock::now() - started,
           clock);
    return reply;
  } catch (...) {
    // The frame answers 500 for a fault that escapes.
    record(stats, context.method(), 500, std::chrono::steady_clock::now() - started, clock);
    throw;
  }
}

}  // namespace

void countRoutes(Router& router, const Clock& clock) {
  for (const auto& route : router.routes()) {
    RouteStats* stats = &statsFor(route->pattern, route->method);
    // In front of the chain, the step also times and counts replies from middleware that stops
    // early, such as a 429. Routes added after this call are not counted, and a second call on the
    // same router would count each request twice.
    route->chain.insert(route->chain.begin(),
                        [stats, &clock](Context& context, const Next& next) {
                          return counted(*stats, context, clock, next);
                        });
  }
}

HandlerFn countFallback(HandlerFn fallback, const Clock& clock) {
  static const std::array<std::string, 7> kMethods = {"GET",   "HEAD",   "POST", "PUT",
                                                      "PATCH", "DELETE", "other"};
  // Looked up once here, so that a request takes no lock.
  std::array<std::array<RouteStats*, 2>, 7> slots{};
  for (std::size_t i = 0; i < kMethods.size(); ++i) {
    slots[i] = {&statsFor("/dashboard/*", kMethods[i]), &statsFor("unmatched", kMethods[i])};
  }
  return [fallback = std::move(fallback), slots, &clock](Context& context) {
    // The search leaves out the last entry, so a method not listed ends on index 6, "other".
    std::size_t method = std::find(kMethods.begin(), kMethods.end() - 1, context.method()) -
                         kMethods.begin();
    RouteStats* stats = slots[method][context.path().starts_with("/dashboard") ? 0 : 1];
    return counted(*stats, context, clock, [&] { return fallback(context); });
  };
}

std::vector<const RouteStats*> requestedRoutes() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  std::vector<const RouteStats*> result;
  for (const auto& [key, stats] : t.routes) {
    // Entries are made when routes are set up, before any request; record() observes a duration
    // for each request it counts, so zero means none was recorded.
    if (stats->duration.count() > 0) result.push_back(stats.get());
  }
  return result;
}

std::vector<MinuteLoad> recentLoad(int minutes, TimePoint at) {
  // At most 15, one fewer than the slots: the minute after `at` reuses the slot of 15 minutes
  // before it, so a request starting that minute does not clear a slot being read here.
  minutes = std::clamp(minutes, 1, static_cast<int>(kMinutesKept) - 1);
  const std::int64_t now = minuteOf(at);
  std::vector<MinuteLoad> result;
  for (std::int64_t minute = now - minutes + 1; minute <= now; ++minute) {
    LoadSlot& slot = loadSlots()[static_cast<std::size_t>(minute) % kMinutesKept];
    MinuteLoad load;
    load.minute = minute;
    // A slot still marked with another minute had no request counted in this one, which is then
    // reported with zeros.
    if (slot.minute.load(std::memory_order_relaxed) == minute) {
      load.reads = slot.reads.load(std::memory_order_relaxed);
      load.writes = slot.writes.load(std::memory_order_relaxed);
    }
    result.push_back(load);
  }
  return result;
}

}  // namespace store::http
