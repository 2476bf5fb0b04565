#pragma once
// The reply of every paged list: {"data": [rows...], "total": count of all matching rows}.
#include <optional>

#include "core/result.h"
#include "db/value.h"
#include "http/reply.h"

namespace store {

// The count only informs the client's pager: when it cannot be read, the page is still answered,
// with a total of 0.
http::Reply pageReply(const db::Rows& rows, const Result<std::optional<db::Row>>& counted);

}  // namespace store
