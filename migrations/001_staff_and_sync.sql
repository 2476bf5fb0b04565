-- Staff accounts, the store's locations, the outgoing sync queue, and the
-- audit log and notifications that other systems fill.

-- The three time columns are declared DATETIME so that the store layer reads
-- them back as times (sign-in depends on it).
CREATE TABLE IF NOT EXISTS users (
    id                  TEXT PRIMARY KEY NOT NULL,
    supermarket_id      TEXT NOT NULL,
    username            TEXT NOT NULL,
    password_hash       TEXT NOT NULL,
    full_name_en        TEXT,
    full_name_ar        TEXT,
    email               TEXT,
    phone               TEXT,
    role                TEXT NOT NULL,
    language_preference TEXT NOT NULL DEFAULT 'ar',
    ui_theme            TEXT NOT NULL DEFAULT 'light',
    location_id         TEXT,
    is_active           INTEGER NOT NULL DEFAULT 1,
    last_login_at       DATETIME,
    created_at          DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at          DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- Sign-in looks accounts up by store and username.
CREATE UNIQUE INDEX IF NOT EXISTS ux_users_store_username
    ON users (supermarket_id, username);

CREATE TABLE IF NOT EXISTS locations (
    id             TEXT PRIMARY KEY NOT NULL,
    supermarket_id TEXT NOT NULL,
    location_code  TEXT NOT NULL,
    name_en        TEXT,
    name_ar        TEXT,
    location_type  TEXT NOT NULL DEFAULT 'branch',
    address        TEXT,
    phone          TEXT,
    can_sell       INTEGER NOT NULL DEFAULT 1,
    can_purchase   INTEGER NOT NULL DEFAULT 1,
    can_return     INTEGER NOT NULL DEFAULT 1,
    is_active      INTEGER NOT NULL DEFAULT 1,
    is_24_hours    INTEGER NOT NULL DEFAULT 0,
    opening_time   TEXT NOT NULL DEFAULT '08:00',
    closing_time   TEXT NOT NULL DEFAULT '23:00',
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- A location code is the prefix of receipt numbers: one per store.
CREATE UNIQUE INDEX IF NOT EXISTS ux_locations_store_code
    ON locations (supermarket_id, location_code);

-- id is the row id, so rows are pushed in the order they were queued.
CREATE TABLE IF NOT EXISTS sync_queue (
    id                 INTEGER PRIMARY KEY,
    table_name         TEXT NOT NULL,
    record_id          TEXT NOT NULL,
    operation          TEXT NOT NULL,
    payload            TEXT,
    supermarket_id     TEXT NOT NULL,
    source_location_id TEXT,
    source_server_type TEXT,
    attempts           INTEGER NOT NULL DEFAULT 0,
    -- The failures among attempts that were refusals or bad rows rather than an
    -- unreachable central server; a row is given up when they reach 10.
    data_errors        INTEGER NOT NULL DEFAULT 0,
    synced_at          TEXT,
    last_attempt_at    TEXT,
    error_message      TEXT,
    last_error_type    TEXT,
    created_at         TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- The worker's scan of pending rows. Only unsent rows are kept in it, so it
-- stays small however long the queue's history grows.
CREATE INDEX IF NOT EXISTS ix_sync_queue_pending
    ON sync_queue (id, data_errors) WHERE synced_at IS NULL;

CREATE TABLE IF NOT EXISTS audit_log (
    id             TEXT PRIMARY KEY NOT NULL,
    supermarket_id TEXT NOT NULL,
    user_id        TEXT,
    action         TEXT NOT NULL,
    table_name     TEXT,
    record_id      TEXT,
    details        TEXT,
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS ix_audit_log_store_created
    ON audit_log (supermarket_id, created_at);

CREATE TABLE IF NOT EXISTS notifications (
    id             TEXT PRIMARY KEY NOT NULL,
    supermarket_id TEXT NOT NULL,
    user_id        TEXT NOT NULL,
    title          TEXT,
    message        TEXT,
    type           TEXT,
    is_read        INTEGER NOT NULL DEFAULT 0,
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS ix_notifications_user_created
    ON notifications (user_id, supermarket_id, created_at);
