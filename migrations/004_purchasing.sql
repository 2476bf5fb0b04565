-- Vendors (shared by all stores), the vendor catalogue queue, vendor
-- payments, and purchase orders with their lines.

CREATE TABLE IF NOT EXISTS vendors (
    id                             TEXT PRIMARY KEY NOT NULL,
    name                           TEXT NOT NULL,
    name_ar                        TEXT,
    contact_name                   TEXT,
    phone                          TEXT,
    whatsapp_phone                 TEXT,
    email                          TEXT,
    address                        TEXT,
    commercial_registration_number TEXT,
    vendor_code                    TEXT,
    trade_license_number           TEXT,
    bank_iban                      TEXT,
    payment_terms_days             INTEGER NOT NULL DEFAULT 30,
    credit_limit                   TEXT,
    is_active                      INTEGER NOT NULL DEFAULT 1,
    portal_enabled                 INTEGER NOT NULL DEFAULT 0,
    portal_verified                INTEGER NOT NULL DEFAULT 0,
    created_at                     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at                     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS vendor_items (
    id               TEXT PRIMARY KEY NOT NULL,
    supermarket_id   TEXT NOT NULL,
    vendor_id        TEXT NOT NULL,
    item_id          TEXT NOT NULL,
    status           TEXT NOT NULL DEFAULT 'pending',
    approved_by      TEXT,
    approved_at      TEXT,
    rejected_by      TEXT,
    rejected_at      TEXT,
    rejection_reason TEXT,
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- The pending queue, newest first.
CREATE INDEX IF NOT EXISTS ix_vendor_items_store_status_created
    ON vendor_items (supermarket_id, status, created_at);

CREATE TABLE IF NOT EXISTS vendor_payments (
    id               TEXT PRIMARY KEY NOT NULL,
    supermarket_id   TEXT NOT NULL,
    vendor_id        TEXT NOT NULL,
    amount           TEXT NOT NULL,
    payment_method   TEXT NOT NULL,
    payment_date     TEXT NOT NULL,
    reference_number TEXT,
    notes            TEXT,
    recorded_by      TEXT,
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS ix_vendor_payments_vendor_date
    ON vendor_payments (vendor_id, payment_date);

-- balance_due and payment_status are maintained outside this server. A new
-- order owes nothing on record and is unpaid, so it counts in the payables
-- queries (payment_status != 'paid') with a balance of 0 until a process of
-- the deployment sets them.
CREATE TABLE IF NOT EXISTS purchase_orders (
    id                     TEXT PRIMARY KEY NOT NULL,
    supermarket_id         TEXT NOT NULL,
    location_id            TEXT NOT NULL,
    vendor_id              TEXT NOT NULL,
    po_number              TEXT NOT NULL,
    order_date             TEXT NOT NULL,
    expected_delivery_date TEXT,
    notes                  TEXT,
    status                 TEXT NOT NULL DEFAULT 'draft',
    is_backdated           INTEGER NOT NULL DEFAULT 0,
    created_by             TEXT,
    subtotal               REAL NOT NULL DEFAULT 0,
    total_amount           REAL NOT NULL DEFAULT 0,
    invoice_number         TEXT,
    invoice_date           TEXT,
    invoice_url            TEXT,
    received_by            TEXT,
    received_at            TEXT,
    balance_due            NUMERIC NOT NULL DEFAULT 0,
    payment_status         TEXT NOT NULL DEFAULT 'unpaid',
    created_at             TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at             TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- The order list, newest order date first.
CREATE INDEX IF NOT EXISTS ix_purchase_orders_store_order_date
    ON purchase_orders (supermarket_id, order_date);

-- A vendor's payables.
CREATE INDEX IF NOT EXISTS ix_purchase_orders_vendor_status
    ON purchase_orders (vendor_id, status);

-- A line must name an existing item: a line for an unknown item fails the
-- whole order instead of later creating stock for nothing.
CREATE TABLE IF NOT EXISTS purchase_order_lines (
    id                      TEXT PRIMARY KEY NOT NULL,
    purchase_order_id       TEXT NOT NULL REFERENCES purchase_orders (id),
    supermarket_id          TEXT NOT NULL,
    item_id                 TEXT NOT NULL REFERENCES items (id),
    sku                     TEXT NOT NULL DEFAULT '',
    name_ar                 TEXT NOT NULL DEFAULT '',
    name_en                 TEXT NOT NULL DEFAULT '',
    quantity_ordered        INTEGER NOT NULL DEFAULT 0,
    unit_cost               TEXT NOT NULL DEFAULT '',
    line_total              TEXT,
    effective_unit_cost     TEXT,
    quantity_bonus_internal INTEGER NOT NULL DEFAULT 0,
    quantity_bonus_external INTEGER NOT NULL DEFAULT 0,
    quantity_received       INTEGER,
    created_at              TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS ix_purchase_order_lines_order
    ON purchase_order_lines (purchase_order_id);

-- Received quantities per item (reconciliation) and the pairing of returns
-- with the vendors that supplied the item.
CREATE INDEX IF NOT EXISTS ix_purchase_order_lines_item
    ON purchase_order_lines (item_id);
