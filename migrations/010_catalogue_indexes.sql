-- Indexes for the item list, the low-stock list and their counts.

-- The item list pages by name: with the id in the index the page is found and its ties are
-- ordered without reading the item rows. It replaces the index on the name alone.
CREATE INDEX IF NOT EXISTS ix_items_name_en_id ON items (name_en, id);
DROP INDEX IF EXISTS ix_items_name_en;

-- The low-stock test compares a location's on-hand quantities with the store's thresholds:
-- both are read from these indexes instead of from every stock and price row.
CREATE INDEX IF NOT EXISTS ix_inventory_store_location_item_quantity
    ON inventory (supermarket_id, location_id, item_id, quantity_on_hand);
CREATE INDEX IF NOT EXISTS ix_supermarket_items_store_item_threshold
    ON supermarket_items (supermarket_id, item_id, low_stock_threshold);
