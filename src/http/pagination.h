#pragma once
#include <cstdint>

#include "http/context.h"

namespace store::http {

struct Page {
  std::int64_t limit;
  std::int64_t offset;
};

// "page" (default 1) and "limit" (default 50): a value that is not a decimal integer reads as
// 0; a page below 1 counts as 1; a limit outside 1..200 becomes 50.
Page paginationParams(const Context& context);

}  // namespace store::http
