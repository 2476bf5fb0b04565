-- The till: cashier sessions, sales and their lines, receipt counters,
-- returns, and the online orders that reach the store from outside.

-- expected_cash has no declared type on purpose: while the session is open,
-- sales add to it and it holds a number, and closing replaces it with the
-- computed amount text. A TEXT column would turn the running number into
-- text rounded to 15 digits at every sale.
CREATE TABLE IF NOT EXISTS pos_sessions (
    id              TEXT PRIMARY KEY NOT NULL,
    supermarket_id  TEXT NOT NULL,
    location_id     TEXT,
    cashier_id      TEXT NOT NULL,
    terminal_id     TEXT,
    opened_at       TEXT NOT NULL,
    closed_at       TEXT,
    opening_cash    TEXT NOT NULL,
    closing_cash    TEXT,
    expected_cash,
    cash_difference TEXT,
    status          TEXT NOT NULL DEFAULT 'open'
);

-- At most one open session per cashier. It also serves the look-up of the
-- cashier's open session, which filters on status = 'open'.
CREATE UNIQUE INDEX IF NOT EXISTS ux_pos_sessions_open_cashier
    ON pos_sessions (cashier_id, supermarket_id) WHERE status = 'open';

-- The cash reconciliation report: sessions of a period, newest first.
CREATE INDEX IF NOT EXISTS ix_pos_sessions_store_opened
    ON pos_sessions (supermarket_id, opened_at);

CREATE TABLE IF NOT EXISTS sales_transactions (
    id                 TEXT PRIMARY KEY NOT NULL,
    supermarket_id     TEXT NOT NULL,
    location_id        TEXT NOT NULL,
    cashier_id         TEXT NOT NULL,
    receipt_number     TEXT NOT NULL,
    box_number_id      TEXT,
    transaction_date   TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    subtotal           TEXT NOT NULL,
    discount_amount    REAL NOT NULL DEFAULT 0,
    total_amount       TEXT NOT NULL,
    payment_method     TEXT NOT NULL,
    cash_received      TEXT,
    change_given       TEXT,
    status             TEXT NOT NULL DEFAULT 'completed',
    online_order_id    TEXT,
    created_at         TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    voided_by          TEXT,
    voided_reason      TEXT,
    voided_reason_note TEXT,
    voided_at          TEXT
);

-- Every index on this table slows each sale down. There are four, each
-- covering what its queries read. Three of them grow in key order (date,
-- receipt number, cashier and time), which keeps their writes cheap.

-- Sales of a period: sales report (per location), financial statements and
-- cash flow (whole store), cashier performance, and the sales side of the
-- inventory reconciliation. The date comes before the location so that the
-- store-wide statements use it too.
CREATE INDEX IF NOT EXISTS ix_sales_store_date
    ON sales_transactions (supermarket_id, transaction_date, location_id,
                           status, payment_method, cashier_id, total_amount);

-- A member's purchases: totals, purchase history, the yearly dividend and
-- the campaign audience. Only member sales are kept in it.
CREATE INDEX IF NOT EXISTS ix_sales_member
    ON sales_transactions (box_number_id, supermarket_id, status,
                           transaction_date, total_amount)
    WHERE box_number_id IS NOT NULL;

-- Closing a session sums the cashier's sales since the opening time.
CREATE INDEX IF NOT EXISTS ix_sales_cashier_created
    ON sales_transactions (cashier_id, created_at);

-- Returns are searched by receipt number.
CREATE INDEX IF NOT EXISTS ix_sales_receipt
    ON sales_transactions (receipt_number);

-- Lines are written before their sale in the same transaction, so the
-- reference is checked at commit. They are stored clustered by their sale:
-- every read takes the lines of one sale (void, return check, the foreign
-- key check when the sale row arrives, sold quantities), and one tree
-- instead of a table and two indexes makes each sale cheaper to write.
-- Nothing looks a line up by its id alone.
CREATE TABLE IF NOT EXISTS sales_transaction_lines (
    id             TEXT NOT NULL,
    transaction_id TEXT NOT NULL
        REFERENCES sales_transactions (id) DEFERRABLE INITIALLY DEFERRED,
    supermarket_id TEXT NOT NULL,
    item_id        TEXT NOT NULL,
    sku            TEXT NOT NULL DEFAULT '',
    name_ar        TEXT,
    name_en        TEXT,
    quantity       INTEGER NOT NULL,
    unit_price     TEXT NOT NULL,
    line_total     TEXT NOT NULL,
    PRIMARY KEY (transaction_id, id)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS receipt_sequences (
    supermarket_id TEXT NOT NULL,
    location_id    TEXT NOT NULL,
    seq_date       TEXT NOT NULL,
    last_sequence  INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (supermarket_id, location_id, seq_date)
);

CREATE TABLE IF NOT EXISTS returns (
    id                        TEXT PRIMARY KEY NOT NULL,
    supermarket_id            TEXT NOT NULL,
    location_id               TEXT,
    transaction_id            TEXT,
    item_id                   TEXT NOT NULL,
    sku                       TEXT NOT NULL DEFAULT '',
    quantity                  INTEGER NOT NULL,
    is_defective              INTEGER NOT NULL DEFAULT 0,
    reason                    TEXT NOT NULL DEFAULT '',
    resolution                TEXT NOT NULL,
    refund_amount             TEXT,
    exchange_item_id          TEXT,
    exchange_sku              TEXT,
    exchange_quantity         INTEGER,
    exchange_price_difference TEXT,
    processed_by              TEXT,
    return_date               TEXT NOT NULL,
    created_at                TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- Earlier returns of an item of a sale, and the search by receipt or member.
CREATE INDEX IF NOT EXISTS ix_returns_transaction_item
    ON returns (transaction_id, item_id) WHERE transaction_id IS NOT NULL;

-- Return lists (newest first) and the reports over a period.
CREATE INDEX IF NOT EXISTS ix_returns_store_date
    ON returns (supermarket_id, return_date);

CREATE TABLE IF NOT EXISTS online_orders (
    id              TEXT PRIMARY KEY NOT NULL,
    supermarket_id  TEXT NOT NULL,
    order_number    TEXT,
    box_number_id   TEXT,
    customer_name   TEXT,
    customer_phone  TEXT,
    total_amount    TEXT,
    status          TEXT NOT NULL DEFAULT 'pending',
    notes           TEXT,
    dispatched_at   TEXT,
    completed_at    TEXT,
    created_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at      TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS ix_online_orders_store_created
    ON online_orders (supermarket_id, created_at);
