-- The society's member register and the members' one-time sign-in codes.

CREATE TABLE IF NOT EXISTS box_numbers (
    id                   TEXT PRIMARY KEY NOT NULL,
    supermarket_id       TEXT NOT NULL,
    box_number           INTEGER NOT NULL,
    first_name_ar        TEXT,
    second_name_ar       TEXT,
    third_name_ar        TEXT,
    last_name_ar         TEXT,
    first_name_en        TEXT,
    last_name_en         TEXT,
    phone                TEXT,
    civil_id             TEXT,
    email                TEXT,
    joined_date          TEXT,
    initial_contribution TEXT,
    is_active            INTEGER NOT NULL DEFAULT 1,
    iban                 TEXT,
    iban_status          TEXT NOT NULL DEFAULT 'none',
    iban_pending         TEXT,
    iban_submitted_at    TEXT,
    created_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- A box number names one member of the store. The index also gives the
-- register's order and the returns search by box number.
CREATE UNIQUE INDEX IF NOT EXISTS ux_box_numbers_store_number
    ON box_numbers (supermarket_id, box_number);

-- Sign-in codes, the chatbot and campaigns find members by phone.
CREATE INDEX IF NOT EXISTS ix_box_numbers_phone ON box_numbers (phone);

CREATE TABLE IF NOT EXISTS customer_otp (
    id             TEXT PRIMARY KEY NOT NULL,
    phone          TEXT NOT NULL,
    supermarket_id TEXT NOT NULL,
    otp_code       TEXT NOT NULL,
    expires_at     TEXT NOT NULL,
    used           INTEGER NOT NULL DEFAULT 0,
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- Codes are never deleted: verification must not scan them all.
CREATE INDEX IF NOT EXISTS ix_customer_otp_phone
    ON customer_otp (phone, supermarket_id, created_at);
