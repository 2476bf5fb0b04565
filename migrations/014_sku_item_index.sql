-- The barcodes of an item, listed with the catalogue and with each line of a
-- stock count.
CREATE INDEX IF NOT EXISTS ix_supermarket_skus_item
    ON supermarket_skus (item_id, supermarket_id);
