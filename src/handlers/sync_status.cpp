#include "core/formats.h"
#include "handlers/handler.h"

namespace store {
namespace {

// Stored times ("YYYY-MM-DD HH:MM:SS", UTC) as RFC 3339; null when there is none.
json timeOrNull(const db::Row& row, std::size_t index) {
  if (row.null(index)) return nullptr;
  auto time = parseDateTime(row.text(index));
  if (!time) return nullptr;
  return formatRfc3339(*time);
}

}  // namespace

// The push to the central server at a glance: whether it is switched on, rows still to send,
// those among them that have already failed, those the worker gave up on, how old the backlog
// is, and, among the rows still being tried, the latest failure with its reason and since when
// they have been failing.
http::Reply Handler::SyncStatus(http::Context&) {
  auto row = DB.queryRow(
      "SELECT "
      "(SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL AND data_errors < 10), "
      "(SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL AND data_errors < 10 "
      "AND attempts > 0), "
      "(SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL AND data_errors >= 10), "
      "(SELECT created_at FROM sync_queue WHERE synced_at IS NULL AND data_errors < 10 "
      "ORDER BY id LIMIT 1), "
      "(SELECT MAX(synced_at) FROM sync_queue WHERE synced_at IS NOT NULL), "
      // Since when: the oldest failing change's queue time, or the latest successful push if
      // that came later (the trouble began after it).
      "(SELECT CASE WHEN failed IS NULL THEN NULL WHEN pushed > failed THEN pushed ELSE failed END "
      "FROM (SELECT (SELECT MIN(created_at) FROM sync_queue WHERE synced_at IS NULL "
      "AND data_errors < 10 AND attempts > 0) AS failed, "
      "(SELECT MAX(synced_at) FROM sync_queue WHERE synced_at IS NOT NULL) AS pushed))");
  if (!row || !*row) return http::dbError("Failed to read the sync status");
  const db::Row& status = **row;
  auto failure = DB.queryRow(
      "SELECT last_attempt_at, error_message, last_error_type FROM sync_queue "
      "WHERE synced_at IS NULL AND data_errors < 10 AND attempts > 0 "
      "ORDER BY last_attempt_at DESC, id DESC LIMIT 1");
  if (!failure) return http::dbError("Failed to read the sync status");
  json lastFailure = nullptr;
  if (*failure) {
    const db::Row& latest = **failure;
    lastFailure = json{{"at", timeOrNull(latest, 0)},
                       {"reason", latest.null(1) ? std::string() : latest.text(1)},
                       {"kind", !latest.null(2) && latest.text(2) == "connectivity" ? "unreachable"
                                                                                   : "refused"}};
  }
  return http::jsonReply(200, json{{"enabled", !config.CentralURL.empty()},
                                   {"pending", status.integer(0)},
                                   {"failing", status.integer(1)},
                                   {"given_up", status.integer(2)},
                                   {"oldest_pending_at", timeOrNull(status, 3)},
                                   {"last_synced_at", timeOrNull(status, 4)},
                                   {"failing_since", timeOrNull(status, 5)},
                                   {"last_failure", lastFailure}});
}

}  // namespace store
