#pragma once
// Receipt numbers: "<location code>-<YYYYMMDD>-<sequence>", counted per store, location and UTC
// day. The counter is taken inside the sale's own transaction, so a sale that rolls back gives
// its number back and the numbers of committed sales of a day have no gaps.
#include <string>

#include "core/clock.h"
#include "core/result.h"
#include "db/database.h"

namespace store::services {

Result<std::string> NextReceiptNumber(db::Transaction& tx, const Clock& clock,
                                      const std::string& supermarketID,
                                      const std::string& locationID);

}  // namespace store::services
