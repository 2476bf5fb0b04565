#pragma once
// The process's own use of the machine, as the operating system reports it.
#include <optional>

namespace store {

struct ProcessStats {
  double residentBytes = 0;
  double cpuSeconds = 0;  // user and system
  double openFiles = 0;
  double maxOpenFiles = 0;
};

// Nothing where the system does not tell.
std::optional<ProcessStats> readProcessStats();

}  // namespace store
