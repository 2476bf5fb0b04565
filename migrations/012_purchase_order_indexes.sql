-- The order list, newest order date first, in full and filtered by status or by vendor. Each
-- index holds the vendor, so a deep page skips its rows without reading them from the table.
-- The first replaces the index on (supermarket_id, order_date), of which it is an extension.
CREATE INDEX IF NOT EXISTS ix_purchase_orders_store_date_vendor
    ON purchase_orders (supermarket_id, order_date, vendor_id);
DROP INDEX IF EXISTS ix_purchase_orders_store_order_date;

CREATE INDEX IF NOT EXISTS ix_purchase_orders_store_status_date
    ON purchase_orders (supermarket_id, status, order_date, vendor_id);

CREATE INDEX IF NOT EXISTS ix_purchase_orders_store_vendor_date
    ON purchase_orders (supermarket_id, vendor_id, order_date);
