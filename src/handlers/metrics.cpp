/*
 * Renders the process's counters, the database's state and some file sizes as one page of text
 * metrics for a caller who holds the configured token. Metrics checks the token, then fills a
 * single MetricsText from top to bottom, with helpers that append the HTTP, till and sync groups.
 * A family's heading is written before its samples. Optional readings such as open sessions,
 * backups and process statistics are left out when they cannot be had, so a gap differs from a
 * real zero.
 */
#include <filesystem>

#include "core/build_info.h"
#include "core/crypto.h"
#include "core/formats.h"
#include "core/metrics.h"
#include "core/process_stats.h"
#include "handlers/handler.h"
#include "http/metrics_text.h"
#include "http/route_metrics.h"
#include "services/backup_status.h"

namespace store {
namespace {

using http::MetricsText;

// Uses the overload that reports through an error code instead of throwing. A file whose size
// cannot be read, for instance a write-ahead log that does not exist, counts as 0 bytes.
double fileBytes(const std::string& path) {
  std::error_code code;
  auto bytes = std::filesystem::file_size(path, code);
  return code ? 0.0 : static_cast<double>(bytes);
}

// Keeps fractions of a second: 1500 ms after the clock's epoch becomes 1.5.
double epochSeconds(TimePoint time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Takes the list of routes once, so both families cover the same ones. The routes are walked twice
// because the samples of a family belong together under its heading.
void httpFamilies(MetricsText& out) {
  const auto routes = http::requestedRoutes();
  // Position i labels byClass[i], so byClass[1] is 2xx. The order must match the one used where
  // requests are counted, and byClass may hold no more than these five entries.
  static const char* const kClasses[] = {"1xx", "2xx", "3xx", "4xx", "5xx"};
  out.family("store_http_requests_total", "counter",
             "HTTP requests by route pattern, method and status class.");
  for (const http::RouteStats* route : routes) {
    for (std::size_t i = 0; i < route->byClass.size(); ++i) {
      // A status class the route has not answered with gets no sample, which cuts the number of
      // series.
      if (route->byClass[i].value() == 0) continue;
      out.sample("store_http_requests_total",
                 {{"route", route->pattern}, {"method", route->method}, {"status", kClasses[i]}},
                 static_cast<double>(route->byClass[i].value()));
    }
  }
  out.family("store_http_request_duration_seconds", "histogram",
             "Time from routing a request to its reply, by route pattern and method.");
  for (const http::RouteStats* route : routes) {
    out.histogram("store_http_request_duration_seconds",
                  {{"route", route->pattern}, {"method", route->method}}, route->duration);
  }
}

// The counters are written even at 0, while the open sessions, counted by the caller, appear only
// when a number was obtained.
void tillFamilies(MetricsText& out, const metrics::Registry& r, std::optional<std::int64_t> open) {
  auto counter = [&](const char* name, const char* help, double value) {
    out.family(name, "counter", help);
    out.sample(name, value);
  };
  counter("store_pos_sales_total", "Sales recorded at the tills.", static_cast<double>(r.sales.value()));
  counter("store_pos_sales_amount_total", "Sum of the recorded sales' totals, in the store's currency.",
          r.salesAmount.value());
  counter("store_pos_voids_total", "Sales voided.", static_cast<double>(r.voids.value()));
  counter("store_pos_voids_amount_total", "Sum of the voided sales' totals, in the store's currency.",
          r.voidsAmount.value());
  counter("store_pos_returns_total", "Returns and exchanges recorded.",
          static_cast<double>(r.returns.value()));
  counter("store_pos_returns_amount_total", "Sum of the refunds of recorded returns, in the store's currency.",
          r.returnsAmount.value());
  counter("store_pos_idempotent_replays_total",
          "Till retries answered with the first reply of their idempotency key.",
          static_cast<double>(r.idempotentReplays.value()));
  if (open) {
    out.family("store_pos_open_sessions", "gauge", "Cashier sessions open now.");
    out.sample("store_pos_open_sessions", static_cast<double>(*open));
  }
}

// The status is the parsed reply of SyncStatus. When it is not an object the gauges drop out, but
// the push counters, which come from the registry, are still written.
void pushFamilies(MetricsText& out, const metrics::Registry& r, const json& status, TimePoint now) {
  if (status.is_object()) {
    // A missing or non-numeric key omits the whole family, heading included.
    auto gauge = [&](const char* name, const char* help, const char* key) {
      if (!status.contains(key) || !status[key].is_number()) return;
      out.family(name, "gauge", help);
      out.sample(name, status[key].get<double>());
    };
    gauge("store_sync_pending_rows", "Changes waiting to be pushed to the central server.", "pending");
    gauge("store_sync_failing_rows", "Pending changes whose push has failed at least once.", "failing");
    gauge("store_sync_given_up_rows", "Changes no longer tried after repeated refusals.", "given_up");
    // Empty when the key is missing or holds something other than a string, such as null.
    auto time = [&](const char* key) -> std::optional<TimePoint> {
      if (!status.contains(key) || !status[key].is_string()) return std::nullopt;
      return parseDateTime(status[key].get<std::string>());
    };
    out.family("store_sync_oldest_pending_age_seconds", "gauge",
               "Age of the oldest change still waiting; 0 when none waits.");
    auto oldest = time("oldest_pending_at");
    // Cut off at 0 if the stored time lies ahead of the clock: with now at 1000, an oldest change
    // at 940 gives 60 and one at 1030 gives 0, not -30.
    out.sample("store_sync_oldest_pending_age_seconds",
               oldest ? std::max(0.0, epochSeconds(now) - epochSeconds(*oldest)) : 0.0);
    if (auto last = time("last_synced_at")) {
      out.family("store_sync_last_success_timestamp_seconds", "gauge",
                 "When the latest change was accepted by the central server.");
      out.sample("store_sync_last_success_timestamp_seconds", epochSeconds(*last));
    }
  }
  out.family("store_sync_pushes_total", "counter", "Changes pushed to the central server, by outcome.");
  // Must keep the order of r.pushes, whose index picks the label.
  static const char* const kOutcomes[] = {"accepted", "refused", "unreachable"};
  for (std::size_t i = 0; i < r.pushes.size(); ++i) {
    out.sample("store_sync_pushes_total", {{"outcome", kOutcomes[i]}},
               static_cast<double>(r.pushes[i].value()));
  }
}

}  // namespace

// For the society's monitoring. Without a configured token nothing is exposed: the route
// answers like an unknown path.
http::Reply Handler::Metrics(http::Context& c) {
  if (config.MetricsToken.empty()) return http::jsonReply(404, json{{"error", "Not found"}});
  const std::string header = c.header("Authorization");
  // The word Bearer and its space are 7 characters, so substr(7) is the token alone. The prefix
  // test has to come first: substr throws when the position lies past the end of a shorter header.
  if (!header.starts_with("Bearer ") || !crypto::sameBytes(header.substr(7), config.MetricsToken)) {
    http::Reply refused = http::errorReply(401, "Invalid or missing metrics token", "UNAUTHORIZED");
    // A 401 carries this header to tell the client which scheme to use.
    refused.headers.emplace_back("WWW-Authenticate", "Bearer");
    return refused;
  }

  const metrics::Registry& r = metrics::registry();
  const TimePoint now = clock.now();
  MetricsText out;
  httpFamilies(out);

  // Stays empty when the count fails, which makes tillFamilies drop the gauge.
  std::optional<std::int64_t> openSessions;
  if (auto open = DB.queryRow("SELECT COUNT(*) FROM pos_sessions WHERE supermarket_id = ? AND status = 'open'",
                              {config.SupermarketID});
      open && *open) {
    openSessions = (*open)->integer(0);
  }
  tillFamilies(out, r, openSessions);

  // The push's state as the sync status route reports it.
  http::Reply syncReply = SyncStatus(c);
  // With exceptions turned off, a body that does not parse gives a discarded value, which is not
  // an object. Like the null passed for a status other than 200, it makes pushFamilies skip its
  // gauges.
  pushFamilies(out, r, syncReply.status == 200 ? json::parse(syncReply.body, nullptr, false) : json(),
               now);

  out.family("store_db_size_bytes", "gauge", "Size of the database file.");
  out.sample("store_db_size_bytes", fileBytes(config.DBPath));
  out.family("store_db_wal_size_bytes", "gauge", "Size of the database's write-ahead log.");
  out.sample("store_db_wal_size_bytes", fileBytes(config.DBPath + "-wal"));
  // Taken once, so that open and idle come from the same reading.
  const db::ReadPoolState pool = DB.readPoolState();
  out.family("store_db_read_connections_in_use", "gauge", "Read connections serving a read now.");
  // Open connections less the idle ones: 4 open and 1 idle give 3 in use.
  out.sample("store_db_read_connections_in_use", pool.open - pool.idle);
  out.family("store_db_read_connection_waits_total", "counter",
             "Reads that had to wait for a free read connection.");
  out.sample("store_db_read_connection_waits_total", static_cast<double>(r.readConnectionWaits.value()));
  out.family("store_db_commit_group_transactions", "histogram",
             "Transactions made durable by one shared commit.");
  out.histogram("store_db_commit_group_transactions", {}, r.commitGroupSize);
  out.family("store_db_checkpoint_duration_seconds", "histogram",
             "Checkpoints of the write-ahead log, by mode.");
  // Must keep the order of r.checkpoints, as the index picks the mode label.
  static const char* const kModes[] = {"passive", "restart", "truncate"};
  for (std::size_t i = 0; i < r.checkpoints.size(); ++i) {
    out.histogram("store_db_checkpoint_duration_seconds", {{"mode", kModes[i]}}, r.checkpoints[i]);
  }
  // Both backup gauges are absent as long as no backup copy is found.
  if (auto backup = services::latestBackup(config.DBPath, config.BackupDir)) {
    out.family("store_backup_last_timestamp_seconds", "gauge", "When the newest backup copy was written.");
    out.sample("store_backup_last_timestamp_seconds", epochSeconds(backup->writtenAt));
    out.family("store_backup_last_size_bytes", "gauge", "Size of the newest backup copy.");
    out.sample("store_backup_last_size_bytes", static_cast<double>(backup->bytes));
  }
  // Loaded once, so the value tested is the value printed; at 0 there is no duration to show.
  if (double took = r.lastBackupSeconds.load(); took > 0) {
    out.family("store_backup_last_duration_seconds", "gauge",
               "How long the last backup this process wrote took.");
    out.sample("store_backup_last_duration_seconds", took);
  }

  // One family with two samples told apart by the reason label; the registry counts the two kinds
  // of refusal separately.
  out.family("store_auth_signins_refused_total", "counter", "Staff sign-ins refused, by reason.");
  out.sample("store_auth_signins_refused_total", {{"reason", "bad_credentials"}},
             static_cast<double>(r.signInsRefused.value()));
  out.sample("store_auth_signins_refused_total", {{"reason", "locked_out"}},
             static_cast<double>(r.signInsBlocked.value()));
  out.family("store_auth_lockouts_total", "counter", "Client addresses locked out of signing in.");
  out.sample("store_auth_lockouts_total", static_cast<double>(r.lockouts.value()));
  out.family("store_http_rate_limited_total", "counter", "Requests refused by a rate limit, by limit.");
  // Index 0 of rateLimited is the pos limit and index 1 the dashboard limit.
  out.sample("store_http_rate_limited_total", {{"limit", "pos"}},
             static_cast<double>(r.rateLimited[0].value()));
  out.sample("store_http_rate_limited_total", {{"limit", "dashboard"}},
             static_cast<double>(r.rateLimited[1].value()));
  out.family("store_whatsapp_campaign_messages_total", "counter", "Campaign messages, by outcome.");
  out.sample("store_whatsapp_campaign_messages_total", {{"outcome", "sent"}},
             static_cast<double>(r.campaignMessagesSent.value()));
  out.sample("store_whatsapp_campaign_messages_total", {{"outcome", "failed"}},
             static_cast<double>(r.campaignMessagesFailed.value()));

  // The four process figures come from one reading and appear together or not at all.
  if (auto process = readProcessStats()) {
    out.family("process_resident_memory_bytes", "gauge", "Resident memory size.");
    out.sample("process_resident_memory_bytes", process->residentBytes);
    out.family("process_cpu_seconds_total", "counter", "User and system CPU time spent.");
    out.sample("process_cpu_seconds_total", process->cpuSeconds);
    out.family("process_open_fds", "gauge", "Open file descriptors.");
    out.sample("process_open_fds", process->openFiles);
    out.family("process_max_fds", "gauge", "The limit of open file descriptors.");
    out.sample("process_max_fds", process->maxOpenFiles);
  }
  out.family("process_start_time_seconds", "gauge", "When the process started, since the Unix epoch.");
  out.sample("process_start_time_seconds", r.startedAt);
  out.family("store_build_info", "gauge", "Always 1; the labels name the running build.");
  out.sample("store_build_info", {{"version", buildVersion()}, {"commit", buildCommit()}}, 1);

  return http::Reply{200, out.take(), http::kMetricsContentType, {}, false};
}

}  // namespace store
