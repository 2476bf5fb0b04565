#pragma once
// Rows written straight to reply text, for lists of thousands of rows: the same text as
// toJsonText(rowsToJson(rows)) (see db/row_json.h), without building a value per row.
#include <string>

#include "db/value.h"

namespace store::db {

void appendRowsJson(std::string& out, const Rows& rows);

}  // namespace store::db
