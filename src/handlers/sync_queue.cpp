/*
 * Writes a row change to the sync_queue table through the caller's transaction, alongside the
 * change it describes. Both overloads turn their payload into text and pass it to one insert,
 * which adds the store, location and server type from the config.
 */
#include "handlers/handler.h"

namespace store {

void Handler::addToSyncQueue(db::Transaction& tx, const std::string& tableName,
                             const std::string& recordID, const std::string& operation,
                             const json& payload) {
  // json keeps object keys in ascending byte order, which is the payload's key order.
  insertSyncRow(tx, tableName, recordID, operation, toJsonText(payload));
}

// ordered_json keeps keys in insertion order, so the caller decides the key order of the stored
// text.
void Handler::addToSyncQueue(db::Transaction& tx, const std::string& tableName,
                             const std::string& recordID, const std::string& operation,
                             const ordered_json& payload) {
  insertSyncRow(tx, tableName, recordID, operation, toJsonText(payload));
}

void Handler::insertSyncRow(db::Transaction& tx, const std::string& tableName,
                            const std::string& recordID, const std::string& operation,
                            const std::string& payloadText) {
  (void)tx.savepoint([&](db::Transaction& inner) -> Status {
    auto inserted = inner.exec(
        "INSERT INTO sync_queue (table_name, record_id, operation, payload, supermarket_id, "
        "source_location_id, source_server_type) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {tableName, recordID, operation, payloadText, config.SupermarketID, config.LocationID,
         config.ServerType});
    // The error goes to the savepoint, whose own result is dropped, so callers get no sign of a
    // failed queue insert.
    if (!inserted) return inserted.error();
    return Status::success();
  });
}

}  // namespace store
