#pragma once
#include <string>

#include "core/clock.h"
#include "core/log.h"
#include "core/settings.h"

namespace store {

// `store-server backup [FILE]`: copies the database, also while the server runs, into FILE,
// or without FILE into BACKUP_DIR as the daily backup does. Returns the exit status.
int runBackup(const Config& config, const std::string& file, const Clock& clock, Logger& logger);

// `store-server check`: the integrity and foreign-key checks, reported on standard output.
// Exit status 0 when both find nothing.
int runCheck(const Config& config, Logger& logger);

}  // namespace store
