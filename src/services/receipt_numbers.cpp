/*
 * Builds the next receipt number of a location by raising its daily counter and reading it back
 * within the caller's transaction. The location code is looked up last, so an error there comes
 * after the counter was raised, and the caller must roll back to give the number back.
 */
#include "services/receipt_numbers.h"

#include <cstdio>

namespace store::services {

Result<std::string> NextReceiptNumber(db::Transaction& tx, const Clock& clock,
                                      const std::string& supermarketID,
                                      const std::string& locationID) {
  // One reading of the clock gives both forms of the day, so they always agree.
  const std::string day = formatDate(clock.now());
  // Dropping the dashes turns 2024-03-05 into 20240305.
  std::string compactDay;
  for (char c : day) {
    if (c != '-') compactDay.push_back(c);
  }

  // The day's first receipt inserts a row with 1; later ones hit the conflict on store, location
  // and day and add 1, which needs a unique key on those three columns.
  auto counted = tx.exec(
      "INSERT INTO receipt_sequences (supermarket_id, location_id, seq_date, last_sequence) "
      "VALUES (?, ?, ?, 1) ON CONFLICT(supermarket_id, location_id, seq_date) "
      "DO UPDATE SET last_sequence = last_sequence + 1",
      {supermarketID, locationID, day});
  if (!counted) return Error{"failed to increment receipt sequence: " + counted.error().message};

  auto sequence = tx.queryRow(
      "SELECT last_sequence FROM receipt_sequences "
      "WHERE supermarket_id = ? AND location_id = ? AND seq_date = ?",
      {supermarketID, locationID, day});
  if (!sequence) return Error{"failed to read receipt sequence: " + sequence.error().message};
  if (!*sequence) return Error{"failed to read receipt sequence: no row"};

  auto location =
      tx.queryRow("SELECT location_code FROM locations WHERE id = ? AND supermarket_id = ?",
                  {locationID, supermarketID});
  if (!location) return Error{"failed to get location code: " + location.error().message};
  if (!*location) return Error{"failed to get location code: no location " + locationID};

  const long long number = static_cast<long long>((*sequence)->integer(0));
  std::string code = (*location)->text(0);
  char digits[32];
  // Four digits are a minimum, not a limit: 7 becomes 0007, and 12345 is kept whole.
  std::snprintf(digits, sizeof digits, "%04lld", number);
  return code + "-" + compactDay + "-" + digits;
}

}  // namespace store::services
