-- Fiscal years, expenses, the figures that the statements read, the
-- store's reserve settings, and the surplus distributions.

CREATE TABLE IF NOT EXISTS fiscal_years (
    id                  TEXT PRIMARY KEY NOT NULL,
    supermarket_id      TEXT NOT NULL,
    year                INTEGER NOT NULL,
    start_date          TEXT NOT NULL,
    end_date            TEXT NOT NULL,
    is_current          INTEGER NOT NULL DEFAULT 0,
    status              TEXT NOT NULL DEFAULT 'open',
    closing_approved_by TEXT,
    closing_approved_at TEXT,
    created_at          TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at          TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE UNIQUE INDEX IF NOT EXISTS ux_fiscal_years_store_year
    ON fiscal_years (supermarket_id, year);

CREATE TABLE IF NOT EXISTS expense_categories (
    id         TEXT PRIMARY KEY NOT NULL,
    name_en    TEXT NOT NULL,
    name_ar    TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS expenses (
    id               TEXT PRIMARY KEY NOT NULL,
    supermarket_id   TEXT NOT NULL,
    category_id      TEXT NOT NULL,
    description      TEXT,
    amount           TEXT NOT NULL,
    expense_date     TEXT NOT NULL,
    payment_method   TEXT NOT NULL,
    reference_number TEXT,
    receipt_url      TEXT,
    status           TEXT NOT NULL DEFAULT 'pending',
    submitted_by     TEXT,
    fiscal_year_id   TEXT NOT NULL,
    notes            TEXT,
    is_backdated     INTEGER NOT NULL DEFAULT 0,
    approved_by      TEXT,
    approved_at      TEXT,
    rejection_reason TEXT,
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- The expense list (newest date first) and the statements over a period.
CREATE INDEX IF NOT EXISTS ix_expenses_store_date
    ON expenses (supermarket_id, expense_date);

CREATE TABLE IF NOT EXISTS financial_balances (
    id              TEXT PRIMARY KEY NOT NULL,
    supermarket_id  TEXT NOT NULL,
    fiscal_year_id  TEXT NOT NULL,
    balance_type    TEXT NOT NULL,
    opening_balance NUMERIC NOT NULL DEFAULT 0,
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- One opening balance per year and kind (cash, bank).
CREATE UNIQUE INDEX IF NOT EXISTS ux_financial_balances_key
    ON financial_balances (supermarket_id, fiscal_year_id, balance_type);

CREATE TABLE IF NOT EXISTS capital_contributions (
    id             TEXT PRIMARY KEY NOT NULL,
    supermarket_id TEXT NOT NULL,
    amount         NUMERIC NOT NULL DEFAULT 0,
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS supermarket_settings (
    supermarket_id                TEXT PRIMARY KEY NOT NULL,
    statutory_reserve_ceiling_kwd NUMERIC NOT NULL DEFAULT 0,
    statutory_reserve_balance_kwd NUMERIC NOT NULL DEFAULT 0,
    updated_at                    TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- The percentages are kept as sent (empty text when omitted). The amounts,
-- flags and notes stay NULL until an approval is attempted.
CREATE TABLE IF NOT EXISTS distributions (
    id                        TEXT PRIMARY KEY NOT NULL,
    supermarket_id            TEXT NOT NULL,
    fiscal_year_id            TEXT NOT NULL,
    year                      INTEGER NOT NULL,
    net_profit                TEXT NOT NULL,
    statutory_reserve_percent TEXT NOT NULL DEFAULT '',
    share_interest_percent    TEXT NOT NULL DEFAULT '',
    social_fund_percent       TEXT NOT NULL DEFAULT '',
    board_bonus_percent       TEXT NOT NULL DEFAULT '',
    dividend_pool_percent     TEXT NOT NULL DEFAULT '',
    status                    TEXT NOT NULL DEFAULT 'draft',
    created_by                TEXT,
    statutory_reserve_amount  REAL,
    share_interest_amount     REAL,
    social_fund_amount        REAL,
    board_bonus_amount        REAL,
    dividend_pool_amount      REAL,
    available_surplus         REAL,
    total_capital             REAL,
    total_purchases           REAL,
    reserve_ceiling_met       INTEGER,
    solvency_check_passed     INTEGER,
    solvency_check_notes      TEXT,
    approved_by               TEXT,
    approved_at               TEXT,
    created_at                TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at                TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS distribution_lines (
    id                TEXT PRIMARY KEY NOT NULL,
    distribution_id   TEXT NOT NULL REFERENCES distributions (id),
    box_number_id     TEXT NOT NULL REFERENCES box_numbers (id),
    annual_purchases  REAL NOT NULL DEFAULT 0,
    purchase_dividend REAL NOT NULL DEFAULT 0,
    share_interest    REAL NOT NULL DEFAULT 0,
    total_amount      REAL NOT NULL DEFAULT 0,
    payment_status    TEXT NOT NULL DEFAULT 'pending',
    created_at        TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- A member's distribution lines (self-service).
CREATE INDEX IF NOT EXISTS ix_distribution_lines_member
    ON distribution_lines (box_number_id);
