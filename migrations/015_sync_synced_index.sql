-- The latest successful push, which the sync status and the monitoring read
-- on every call: found at the end of this index instead of by reading the
-- whole history of the queue, which grows with every change.
CREATE INDEX IF NOT EXISTS ix_sync_queue_synced
    ON sync_queue (synced_at) WHERE synced_at IS NOT NULL;
