#include "handlers/handler.h"

namespace store {

// How many of the rows that only the society provides this store holds, so that a screen that
// needs them can say which are missing (they arrive with `store-server load-reference`).
http::Reply Handler::GetReferenceDataStatus(http::Context&) {
  auto counts = DB.queryRow(
      "SELECT (SELECT COUNT(*) FROM expense_categories), "
      "(SELECT COUNT(*) FROM supermarket_settings WHERE supermarket_id = ? "
      "AND statutory_reserve_ceiling_kwd > 0), "
      "(SELECT COUNT(*) FROM chatbot_directory WHERE supermarket_id = ?), "
      "(SELECT COUNT(*) FROM chatbot_faqs WHERE supermarket_id = ?), "
      "(SELECT COUNT(*) FROM capital_contributions WHERE supermarket_id = ?), "
      "(SELECT COUNT(*) FROM financial_balances WHERE supermarket_id = ?)",
      {config.SupermarketID, config.SupermarketID, config.SupermarketID, config.SupermarketID,
       config.SupermarketID});
  if (!counts || !*counts) {
    if (!counts) logger.error("reference data status failed", {{"error", counts.error().message}});
    return http::dbError("Failed to read the reference data");
  }
  const db::Row& row = **counts;
  return http::jsonReply(200, json{{"expense_categories", row.integer(0)},
                                   {"reserve_settings", row.integer(1)},
                                   {"chatbot_directory", row.integer(2)},
                                   {"chatbot_faqs", row.integer(3)},
                                   {"capital_contributions", row.integer(4)},
                                   {"financial_balances", row.integer(5)}});
}

}  // namespace store
