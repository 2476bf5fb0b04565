-- Replies of till requests sent with an Idempotency-Key header, so that a till retrying after
-- a time-out gets the first reply again instead of recording the change twice. Kept 7 days.
CREATE TABLE IF NOT EXISTS idempotency_keys (
    supermarket_id TEXT NOT NULL,
    user_id TEXT NOT NULL,
    idempotency_key TEXT NOT NULL,
    request_digest TEXT NOT NULL,
    reply_status INTEGER NOT NULL,
    reply_body TEXT NOT NULL,
    created_at DATETIME NOT NULL,
    PRIMARY KEY (supermarket_id, user_id, idempotency_key)
);
CREATE INDEX IF NOT EXISTS ix_idempotency_keys_created ON idempotency_keys (created_at);
