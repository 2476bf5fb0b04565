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

// The push to the central server at a glance: rows still to send, those among them that have
// already failed, those the worker gave up on, and how old the backlog is.
http::Reply Handler::SyncStatus(http::Context&) {
  auto row = DB.queryRow(
      "SELECT "
      "(SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL AND data_errors < 10), "
      "(SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL AND data_errors < 10 "
      "AND attempts > 0), "
      "(SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL AND data_errors >= 10), "
      "(SELECT created_at FROM sync_queue WHERE synced_at IS NULL AND data_errors < 10 "
      "ORDER BY id LIMIT 1), "
      "(SELECT MAX(synced_at) FROM sync_queue WHERE synced_at IS NOT NULL)");
  if (!row || !*row) return http::dbError("Failed to read the sync status");
  const db::Row& status = **row;
  return http::jsonReply(200, json{{"pending", status.integer(0)},
                                   {"failing", status.integer(1)},
                                   {"given_up", status.integer(2)},
                                   {"oldest_pending_at", timeOrNull(status, 3)},
                                   {"last_synced_at", timeOrNull(status, 4)}});
}

}  // namespace store
