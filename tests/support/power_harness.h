#pragma once
// Power cuts while a branch trades: tills sell (each sale with an Idempotency-Key), a supervisor
// voids sales and takes returns, the back office reads lists and reports; at a random moment the
// power goes (tests/support/power_vfs.h), the server starts again on the files as they are, and
// the books are checked (tests/support/books_check.h).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/power_vfs.h"

namespace store::testing {

struct PowerCutTally {
  int cuts = 0;
  int cutsWithHeldWrites = 0;  // cuts that fell while some write was held, not yet synced
  std::int64_t heldWrites = 0;
  std::int64_t reached = 0;
  int torn = 0;
  int filesLost = 0;
};

struct PowerCutReport {
  std::map<power::Cut, PowerCutTally> byCut;
  std::vector<std::string> problems;  // each prefixed with the cut after which it was seen
  std::size_t sales = 0, voids = 0, returns = 0;  // acknowledged
  int attempts = 0;
};

// Cuts the power once for each entry of `plan`, in its order; `progress` hears one line per cut.
PowerCutReport runPowerCuts(const std::vector<power::Cut>& plan, std::uint64_t seed,
                            const std::function<void(const std::string&)>& progress = {});

}  // namespace store::testing
