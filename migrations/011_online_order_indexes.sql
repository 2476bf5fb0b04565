-- The orders in one status, newest first, and their count: without it a
-- status filter reads every order of the store.
CREATE INDEX IF NOT EXISTS ix_online_orders_store_status_created
    ON online_orders (supermarket_id, status, created_at);
