#pragma once
// Rows rendered whole in replies: one object per row keyed by column name with the value as
// SQLite holds it; text of a column declared DATE, DATETIME or TIMESTAMP that reads as a
// date-time is written in RFC 3339.
#include "core/json.h"
#include "db/value.h"

namespace store::db {

json valueToJson(const Value& value);
json rowToJson(const Row& row);
// Always an array, empty when there are no rows.
json rowsToJson(const Rows& rows);

}  // namespace store::db
