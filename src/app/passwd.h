#pragma once
// `store-server passwd <username>`: sets a staff member's password from standard input, the way
// back in for a manager who lost the one printed at set-up. The password never appears on the
// command line, on the screen or in the log.
#include <istream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/result.h"
#include "db/database.h"

namespace store {

// The new password: one line of `input`. On a terminal (`promptOnTerminal`) it is asked for
// twice, without echo, and both must match. Refused when empty, shorter than 6 characters or
// longer than bcrypt's 72 bytes.
Result<std::string> readNewPassword(std::istream& input, bool promptOnTerminal = false);

// Stores the bcrypt hash of `password` for the staff member `username` of the store; an
// unknown username is an error that names it.
Status setStaffPassword(db::Database& database, const std::string& supermarketId,
                        const std::string& username, const std::string& password);

// The subcommand; `args` are the words after "passwd". Returns the exit status.
int runPasswd(const std::vector<std::string>& args, const Clock& clock, Logger& logger);

}  // namespace store
