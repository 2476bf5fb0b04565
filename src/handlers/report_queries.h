#pragma once
// The statements of the reports, shared with the reports benchmark so that it times on SQLite
// alone what the server runs. The sales and cashier performance reports run their "Span"
// statements a week at a time (handlers/report_spans.h); their whole-range forms are the same
// figures in one read, used by the home page for one day and by the benchmark.
//
// A row counts when its date is at or after date_from and before the day after date_to, in
// text order; a date_to that is not a date matches nothing.

namespace store::reports {

// Parameters: store, date_from, date_to, location.
inline constexpr const char* kSalesSummarySql =
    "SELECT CAST(COALESCE(SUM(CASE WHEN status = 'completed' THEN total_amount END), 0) AS TEXT), "
    "CAST(COALESCE(SUM(CASE WHEN status = 'voided' THEN total_amount END), 0) AS TEXT), "
    "COUNT(CASE WHEN status = 'completed' THEN 1 END), "
    "COUNT(CASE WHEN status = 'voided' THEN 1 END) "
    "FROM sales_transactions WHERE supermarket_id = ? AND transaction_date >= ? "
    "AND transaction_date < datetime(?, '+1 day') AND location_id = ?";
inline constexpr const char* kPaymentBreakdownSql =
    "SELECT payment_method, CAST(COALESCE(SUM(total_amount), 0) AS TEXT), COUNT(*) "
    "FROM sales_transactions WHERE supermarket_id = ? AND transaction_date >= ? "
    "AND transaction_date < datetime(?, '+1 day') AND location_id = ? AND status = 'completed' "
    "GROUP BY payment_method";
inline constexpr const char* kRefundsSql =
    "SELECT CAST(COALESCE(SUM(refund_amount), 0) AS TEXT) FROM returns "
    "WHERE supermarket_id = ? AND return_date >= ? AND return_date < datetime(?, '+1 day') "
    "AND location_id = ?";

// The same figures over one span of a range read a span at a time (handlers/report_spans.h):
// the sums as SQLite gives them, to be added up. Parameters: store, lower (included), upper
// (excluded), location.
inline constexpr const char* kSalesSummarySpanSql =
    "SELECT SUM(CASE WHEN status = 'completed' THEN total_amount END), "
    "SUM(CASE WHEN status = 'voided' THEN total_amount END), "
    "COUNT(CASE WHEN status = 'completed' THEN 1 END), "
    "COUNT(CASE WHEN status = 'voided' THEN 1 END) "
    "FROM sales_transactions WHERE supermarket_id = ? AND transaction_date >= ? "
    "AND transaction_date < ? AND location_id = ?";
inline constexpr const char* kPaymentBreakdownSpanSql =
    "SELECT payment_method, SUM(total_amount), COUNT(*) "
    "FROM sales_transactions WHERE supermarket_id = ? AND transaction_date >= ? "
    "AND transaction_date < ? AND location_id = ? AND status = 'completed' "
    "GROUP BY payment_method";

// Parameters: store, location.
inline constexpr const char* kStockRowsSql =
    "SELECT inv.item_id, i.name_en, i.name_ar, i.internal_code, inv.quantity_on_hand, "
    "inv.quantity_sold, inv.quantity_purchased, inv.quantity_returned, inv.quantity_defective, "
    "inv.quantity_external_bonus, si.selling_price, "
    "CAST(inv.quantity_on_hand * si.selling_price AS REAL) AS stock_value "
    "FROM inventory inv JOIN items i ON i.id = inv.item_id "
    "LEFT JOIN supermarket_items si "
    "ON si.supermarket_id = inv.supermarket_id AND si.item_id = inv.item_id "
    "WHERE inv.supermarket_id = ? AND inv.location_id = ? ORDER BY i.name_en";
inline constexpr const char* kStockValueSql =
    "SELECT CAST(COALESCE(SUM(inv.quantity_on_hand * si.selling_price), 0) AS TEXT) "
    "FROM inventory inv LEFT JOIN supermarket_items si "
    "ON si.supermarket_id = inv.supermarket_id AND si.item_id = inv.item_id "
    "WHERE inv.supermarket_id = ? AND inv.location_id = ?";

// Parameters: store, date_from, date_to.
inline constexpr const char* kCashierPerformanceSql =
    "SELECT u.id AS cashier_id, u.full_name_en, u.full_name_ar, u.username, "
    "COALESCE(s.completed_count, 0) AS transaction_count, "
    "CAST(COALESCE(s.completed_total, 0) AS TEXT) AS total_sales, "
    "COALESCE(s.voided_count, 0) AS void_count, "
    "CAST(COALESCE(s.voided_total, 0) AS TEXT) AS voided_amount "
    "FROM users u LEFT JOIN ("
    "  SELECT cashier_id, "
    "  COUNT(CASE WHEN status = 'completed' THEN 1 END) AS completed_count, "
    "  SUM(CASE WHEN status = 'completed' THEN total_amount END) AS completed_total, "
    "  COUNT(CASE WHEN status = 'voided' THEN 1 END) AS voided_count, "
    "  SUM(CASE WHEN status = 'voided' THEN total_amount END) AS voided_total "
    "  FROM sales_transactions WHERE supermarket_id = ?1 AND transaction_date >= ?2 "
    "  AND transaction_date < datetime(?3, '+1 day') GROUP BY cashier_id"
    ") s ON s.cashier_id = u.id "
    "WHERE u.supermarket_id = ?1 AND u.role = 'cashier' AND u.is_active = 1 "
    "ORDER BY COALESCE(s.completed_total, 0) DESC";
// Cashier performance a span at a time: the active cashiers, and each span's figures per
// cashier of every location. Parameters: store; then store, lower (included), upper (excluded).
inline constexpr const char* kActiveCashiersSql =
    "SELECT id, full_name_en, full_name_ar, username FROM users "
    "WHERE supermarket_id = ? AND role = 'cashier' AND is_active = 1";
inline constexpr const char* kCashierSpanSql =
    "SELECT cashier_id, COUNT(CASE WHEN status = 'completed' THEN 1 END), "
    "SUM(CASE WHEN status = 'completed' THEN total_amount END), "
    "COUNT(CASE WHEN status = 'voided' THEN 1 END), "
    "SUM(CASE WHEN status = 'voided' THEN total_amount END) "
    "FROM sales_transactions WHERE supermarket_id = ? AND transaction_date >= ? "
    "AND transaction_date < ? GROUP BY cashier_id";
inline constexpr const char* kCashSessionsSql =
    "SELECT p.id AS session_id, u.full_name_en AS cashier_name, u.full_name_ar AS cashier_name_ar, "
    "u.username, p.terminal_id, "
    "p.opened_at, p.closed_at, CAST(p.opening_cash AS TEXT) AS opening_cash, "
    "CAST(p.closing_cash AS TEXT) AS closing_cash, "
    "CAST(p.expected_cash AS TEXT) AS expected_cash, "
    "CAST(p.cash_difference AS TEXT) AS cash_difference, p.status "
    "FROM pos_sessions p JOIN users u ON u.id = p.cashier_id "
    "WHERE p.supermarket_id = ? AND p.opened_at >= ? AND p.opened_at < datetime(?, '+1 day') "
    "ORDER BY p.opened_at DESC";

// Parameter: store.
inline constexpr const char* kCurrentFiscalYearSql =
    "SELECT id, start_date, end_date FROM fiscal_years "
    "WHERE supermarket_id = ? AND is_current = 1";

// One line per stock row of the location. Each in-year figure is aggregated once over the year
// and joined by item, rather than summed again for every stock row. A date counts from the
// year's start date up to the end of its end date. The sale lines are read in the order they
// are stored, each sale found by its id in that same order (CROSS JOIN keeps the lines outer),
// instead of one seek into the lines for every sale of the year.
// Parameters: store, location, start date, end date, fiscal year.
inline constexpr const char* kInventoryReconciliationSql =
    "WITH purchased AS ("
    "  SELECT l.item_id, SUM(l.quantity_received) AS quantity "
    "  FROM purchase_orders o JOIN purchase_order_lines l ON l.purchase_order_id = o.id "
    "  WHERE o.supermarket_id = ?1 AND o.location_id = ?2 AND o.status = 'received' "
    "  AND o.received_at >= ?3 AND o.received_at < date(?4, '+1 day') "
    "  GROUP BY l.item_id), "
    "sold AS ("
    "  SELECT l.item_id, SUM(l.quantity) AS quantity "
    "  FROM sales_transaction_lines l CROSS JOIN sales_transactions s ON s.id = l.transaction_id "
    "  WHERE s.supermarket_id = ?1 AND s.transaction_date >= ?3 "
    "  AND s.transaction_date < date(?4, '+1 day') AND s.location_id = ?2 "
    "  AND s.status = 'completed' "
    "  GROUP BY l.item_id), "
    "returned AS ("
    "  SELECT item_id, SUM(CASE WHEN is_defective = 0 THEN quantity END) AS good, "
    "  SUM(CASE WHEN is_defective = 1 THEN quantity END) AS defective "
    "  FROM returns WHERE supermarket_id = ?1 AND return_date >= ?3 "
    "  AND return_date < date(?4, '+1 day') AND location_id = ?2 "
    "  GROUP BY item_id) "
    "SELECT inv.item_id, i.internal_code, i.name_en, i.name_ar, "
    "COALESCE(o.quantity, 0), COALESCE(p.quantity, 0), COALESCE(s.quantity, 0), "
    "COALESCE(r.good, 0), COALESCE(r.defective, 0), COALESCE(inv.quantity_external_bonus, 0), "
    "inv.quantity_on_hand "
    "FROM inventory inv JOIN items i ON i.id = inv.item_id "
    "LEFT JOIN inventory_opening o ON o.supermarket_id = inv.supermarket_id "
    "AND o.location_id = inv.location_id AND o.item_id = inv.item_id AND o.fiscal_year_id = ?5 "
    "LEFT JOIN purchased p ON p.item_id = inv.item_id "
    "LEFT JOIN sold s ON s.item_id = inv.item_id "
    "LEFT JOIN returned r ON r.item_id = inv.item_id "
    "WHERE inv.supermarket_id = ?1 AND inv.location_id = ?2 "
    "ORDER BY i.internal_code";

// Each return counts once for every vendor that this store has ordered the item from: the
// return's (id, vendor) pairs are made distinct before they are counted.
// Parameters: store, date_from, date_to.
inline constexpr const char* kDefectiveByVendorSql =
    "SELECT v.id AS vendor_id, v.name AS vendor_name, v.name_ar AS vendor_name_ar, "
    "COUNT(*) AS total_returns, "
    "COUNT(CASE WHEN p.is_defective = 1 THEN 1 END) AS defective_count, "
    "CAST(COALESCE(SUM(CASE WHEN p.is_defective = 1 THEN p.quantity END), 0) AS REAL) "
    "AS defective_qty "
    "FROM (SELECT DISTINCT r.id AS return_id, r.quantity, r.is_defective, o.vendor_id "
    "  FROM returns r JOIN purchase_order_lines l ON l.item_id = r.item_id "
    "  JOIN purchase_orders o ON o.id = l.purchase_order_id "
    "  WHERE r.supermarket_id = ?1 AND r.return_date >= ?2 "
    "  AND r.return_date <= datetime(?3, '+1 day') AND o.supermarket_id = ?1) p "
    "JOIN vendors v ON v.id = p.vendor_id "
    "GROUP BY v.id, v.name, v.name_ar ORDER BY defective_count DESC";
inline constexpr const char* kDefectiveByEmployeeSql =
    "SELECT u.id AS employee_id, u.full_name_en, u.full_name_ar, u.username, "
    "COUNT(*) AS total_returns, "
    "COUNT(CASE WHEN r.is_defective = 1 THEN 1 END) AS defective_count, "
    "CAST(COALESCE(SUM(CASE WHEN r.is_defective = 1 THEN r.quantity END), 0) AS REAL) "
    "AS defective_qty "
    "FROM returns r JOIN users u ON u.id = r.processed_by "
    "WHERE r.supermarket_id = ? AND r.return_date >= ? "
    "AND r.return_date <= datetime(?, '+1 day') "
    "GROUP BY u.id, u.full_name_en, u.full_name_ar, u.username "
    "ORDER BY defective_count DESC";

}  // namespace store::reports
