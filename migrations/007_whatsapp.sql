-- WhatsApp: the store's Cloud API account, the log of sent messages, the
-- chatbot's sessions and content, and template campaigns.

-- access_token and app_secret must be read back as they are to call the
-- Cloud API and to check delivery signatures. Protect the database file.
CREATE TABLE IF NOT EXISTS whatsapp_accounts (
    id              TEXT PRIMARY KEY NOT NULL,
    supermarket_id  TEXT NOT NULL,
    phone_number_id TEXT NOT NULL,
    access_token    TEXT NOT NULL,
    verify_token    TEXT NOT NULL DEFAULT '',
    app_secret      TEXT NOT NULL DEFAULT '',
    is_active       INTEGER NOT NULL DEFAULT 1,
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS whatsapp_message_log (
    id             TEXT PRIMARY KEY NOT NULL,
    supermarket_id TEXT NOT NULL,
    phone          TEXT NOT NULL,
    message_type   TEXT NOT NULL,
    status         TEXT NOT NULL,
    error_message  TEXT NOT NULL DEFAULT '',
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- One session per store and sender. When two first messages of a new
-- sender arrive together, the second insert is refused and ignored.
CREATE TABLE IF NOT EXISTS chatbot_sessions (
    id             TEXT PRIMARY KEY NOT NULL,
    supermarket_id TEXT NOT NULL,
    phone          TEXT NOT NULL,
    state          TEXT NOT NULL DEFAULT 'LANGUAGE_SELECT',
    language       TEXT NOT NULL DEFAULT '',
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE UNIQUE INDEX IF NOT EXISTS ux_chatbot_sessions_store_phone
    ON chatbot_sessions (supermarket_id, phone);

CREATE TABLE IF NOT EXISTS chatbot_directory (
    id             TEXT PRIMARY KEY NOT NULL,
    supermarket_id TEXT NOT NULL,
    title          TEXT NOT NULL DEFAULT '',
    content        TEXT NOT NULL DEFAULT '',
    is_active      INTEGER NOT NULL DEFAULT 1,
    sort_order     INTEGER NOT NULL DEFAULT 0,
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS chatbot_faqs (
    id             TEXT PRIMARY KEY NOT NULL,
    supermarket_id TEXT NOT NULL,
    question       TEXT NOT NULL DEFAULT '',
    answer         TEXT NOT NULL DEFAULT '',
    is_active      INTEGER NOT NULL DEFAULT 1,
    sort_order     INTEGER NOT NULL DEFAULT 0,
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS whatsapp_campaigns (
    id              TEXT PRIMARY KEY NOT NULL,
    supermarket_id  TEXT NOT NULL,
    name            TEXT NOT NULL,
    template_name   TEXT NOT NULL,
    target_audience TEXT NOT NULL,
    scheduled_at    TEXT NOT NULL DEFAULT '',
    status          TEXT NOT NULL DEFAULT 'draft',
    sent_count      INTEGER NOT NULL DEFAULT 0,
    failed_count    INTEGER NOT NULL DEFAULT 0,
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    sent_at         TEXT
);
