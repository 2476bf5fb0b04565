-- When a change's push first failed, so that the dashboard can say how long the push has been
-- failing (last_attempt_at moves on with every retry).
ALTER TABLE sync_queue ADD COLUMN first_failed_at TEXT;
