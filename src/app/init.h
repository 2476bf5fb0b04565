#pragma once
#include "core/clock.h"
#include "core/log.h"

namespace store {

// Prepares a local store in the working directory: writes a .env with a random JWT_SECRET
// when there is none, applies the migrations, and makes sure the store's own location, its
// settings row and an active manager account exist. The manager's generated password is shown
// once on the terminal and never logged. Safe to run again. Returns the exit status.
int runInit(const Clock& clock, Logger& logger);

}  // namespace store
