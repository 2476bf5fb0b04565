/*
 * Adds amounts given as decimal text to a lock-free counter and builds the process's single
 * registry on first use.
 */
#include "core/metrics.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace store::metrics {

void AmountCounter::add(std::string_view text) {
  if (!counting() || text.empty()) return;
  std::string copy(text);
  char* end = nullptr;
  double amount = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str() || !std::isfinite(amount)) return;
  // "12.5" adds 12500; rounding absorbs the binary error of the product.
  thousandths_.fetch_add(static_cast<std::int64_t>(std::llround(amount * 1000.0)),
                         std::memory_order_relaxed);
}

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace store::metrics
