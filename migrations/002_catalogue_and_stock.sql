-- The item catalogue (shared items, the store's settings and scan codes),
-- stock per location, opening stock, transfers and stock counts.

-- Shared by all stores: no supermarket_id.
CREATE TABLE IF NOT EXISTS items (
    id            TEXT PRIMARY KEY NOT NULL,
    internal_code TEXT UNIQUE,
    name_en       TEXT NOT NULL,
    name_ar       TEXT NOT NULL,
    name          TEXT,
    category      TEXT,
    source        TEXT NOT NULL DEFAULT 'supermarket',
    created_by    TEXT,
    is_active     INTEGER NOT NULL DEFAULT 1,
    created_at    TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at    TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS supermarket_items (
    id                   TEXT PRIMARY KEY NOT NULL,
    supermarket_id       TEXT NOT NULL,
    item_id              TEXT NOT NULL,
    unit_type            TEXT NOT NULL DEFAULT 'piece',
    units_per_package    INTEGER,
    selling_price        TEXT NOT NULL,
    box_selling_price    TEXT,
    primary_vendor_id    TEXT,
    low_stock_threshold  INTEGER DEFAULT 10,
    replenishment_status TEXT,
    is_active            INTEGER NOT NULL DEFAULT 1,
    barcode              TEXT NOT NULL DEFAULT '',
    name_ar              TEXT,
    name_en              TEXT,
    created_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at           TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- One price row per store and item: a second row would double the item in
-- every join (scan result, stock value, lists).
CREATE UNIQUE INDEX IF NOT EXISTS ux_supermarket_items_store_item
    ON supermarket_items (supermarket_id, item_id);

-- Deliberately not unique: one code may name several items of a store, and
-- the barcode look-up reports that as a conflict.
CREATE TABLE IF NOT EXISTS supermarket_skus (
    id             TEXT PRIMARY KEY NOT NULL,
    supermarket_id TEXT NOT NULL,
    item_id        TEXT NOT NULL,
    sku            TEXT NOT NULL,
    is_primary     INTEGER NOT NULL DEFAULT 0,
    sku_type       TEXT NOT NULL DEFAULT 'unit',
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- The barcode look-up at the till.
CREATE INDEX IF NOT EXISTS ix_supermarket_skus_store_sku
    ON supermarket_skus (supermarket_id, sku);

-- quantity_on_hand takes the counted quantity when a stock count is
-- approved; INTEGER affinity keeps whole values as integers, and a value
-- with a fraction written by other means stays a real.
CREATE TABLE IF NOT EXISTS inventory (
    id                      TEXT PRIMARY KEY NOT NULL,
    supermarket_id          TEXT NOT NULL,
    location_id             TEXT NOT NULL,
    item_id                 TEXT NOT NULL,
    quantity_on_hand        INTEGER NOT NULL DEFAULT 0,
    quantity_reserved       INTEGER NOT NULL DEFAULT 0,
    quantity_sold           INTEGER NOT NULL DEFAULT 0,
    quantity_returned       INTEGER NOT NULL DEFAULT 0,
    quantity_defective      INTEGER NOT NULL DEFAULT 0,
    quantity_purchased      INTEGER NOT NULL DEFAULT 0,
    quantity_external_bonus INTEGER NOT NULL DEFAULT 0,
    last_updated_at         TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- Upsert target of transfers and receiving, and the key of every stock read.
CREATE UNIQUE INDEX IF NOT EXISTS ux_inventory_store_location_item
    ON inventory (supermarket_id, location_id, item_id);

CREATE TABLE IF NOT EXISTS inventory_opening (
    id             TEXT PRIMARY KEY NOT NULL,
    supermarket_id TEXT NOT NULL,
    location_id    TEXT NOT NULL,
    item_id        TEXT NOT NULL,
    fiscal_year_id TEXT NOT NULL,
    quantity       INTEGER NOT NULL DEFAULT 0,
    unit_cost      TEXT NOT NULL DEFAULT '0',
    created_by     TEXT,
    created_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at     TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- Upsert target of opening stock and of the year-end carry-forward.
CREATE UNIQUE INDEX IF NOT EXISTS ux_inventory_opening_key
    ON inventory_opening (supermarket_id, location_id, item_id, fiscal_year_id);

CREATE TABLE IF NOT EXISTS stock_transfers (
    id               TEXT PRIMARY KEY NOT NULL,
    supermarket_id   TEXT NOT NULL,
    from_location_id TEXT NOT NULL,
    to_location_id   TEXT NOT NULL,
    status           TEXT NOT NULL DEFAULT 'dispatched',
    transfer_date    TEXT,
    notes            TEXT,
    dispatched_by    TEXT,
    dispatched_at    TEXT,
    created_by       TEXT,
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS stock_transfer_lines (
    id                  TEXT PRIMARY KEY NOT NULL,
    transfer_id         TEXT NOT NULL REFERENCES stock_transfers (id),
    supermarket_id      TEXT NOT NULL,
    item_id             TEXT NOT NULL,
    quantity_requested  INTEGER NOT NULL DEFAULT 0,
    quantity_dispatched INTEGER NOT NULL DEFAULT 0,
    created_at          TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS stock_counts (
    id               TEXT PRIMARY KEY NOT NULL,
    supermarket_id   TEXT NOT NULL,
    title            TEXT NOT NULL,
    count_type       TEXT NOT NULL,
    count_date       TEXT,
    period_from      TEXT,
    period_to        TEXT,
    status           TEXT NOT NULL DEFAULT 'draft',
    blind_mode       INTEGER NOT NULL DEFAULT 1,
    initiated_by     TEXT,
    notes            TEXT,
    approved_by      TEXT,
    approved_at      TEXT,
    rejection_reason TEXT,
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS stock_count_lines (
    id               TEXT PRIMARY KEY NOT NULL,
    stock_count_id   TEXT NOT NULL REFERENCES stock_counts (id),
    supermarket_id   TEXT NOT NULL,
    location_id      TEXT NOT NULL,
    item_id          TEXT NOT NULL,
    system_quantity  REAL,
    counted_quantity REAL,
    variance         REAL,
    counted_by       TEXT,
    counted_at       TEXT,
    created_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at       TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- Entries are matched by count and item, and closing counts the uncounted
-- lines.
CREATE INDEX IF NOT EXISTS ix_stock_count_lines_count_item
    ON stock_count_lines (stock_count_id, item_id);
