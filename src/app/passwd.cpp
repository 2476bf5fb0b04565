/*
 * Sets a staff member's password from standard input. runPasswd reads and checks the password
 * first, then opens and upgrades the database, and setStaffPassword replaces the stored hash. Bad
 * usage or a refused password gives status 2, and a failure of the settings or the database gives
 * 1.
 */
#include "app/passwd.h"

#include <cstdio>
#include <iostream>

#include "platform/platform.h"
#include "core/password.h"
#include "core/settings.h"
#include "db/migrations.h"
#include "services/upgrade_backup.h"

namespace store {
namespace {

// The staff accounts of the API take passwords of 6 characters or more.
constexpr std::size_t kMinPasswordBytes = 6;

// The prompt goes to standard error, which leaves standard output to the result. Piped input gets
// no prompt.
std::string readHiddenLine(std::istream& input, const char* prompt, bool promptOnTerminal) {
  std::string line;
  if (promptOnTerminal) std::fputs(prompt, stderr);
  {
    // Echo is off only within this block, around the read itself.
    platform::EchoOff hidden;
    // getline removes the newline but leaves the '\r' of a Windows line ending, which the loop
    // below strips. At the end of input the line stays empty, and the caller refuses it.
    std::getline(input, line);
  }
  // With echo off, the user's Enter does not move the cursor, so the line is ended here.
  if (promptOnTerminal) std::fputs("\n", stderr);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace

Result<std::string> readNewPassword(std::istream& input, bool promptOnTerminal) {
  std::string password = readHiddenLine(input, "New password: ", promptOnTerminal);
  if (password.empty()) return Error{"the password is empty"};
  if (password.size() < kMinPasswordBytes) return Error{"the password has fewer than 6 characters"};
  // 72 bytes pass and 73 are refused: if the rest were cut off, two long passwords with the same
  // beginning would be equal.
  if (password.size() > kMaxPasswordBytes) {
    return Error{"the password is longer than 72 bytes (bcrypt would cut it)"};
  }
  // bcrypt code commonly takes a C string, which would end at the NUL and ignore what follows.
  for (char c : password) {
    if (c == '\0') return Error{"the password holds a NUL character"};
  }
  // Only someone typing blind is asked twice; piped input needs a single line.
  if (promptOnTerminal &&
      readHiddenLine(input, "The same password again: ", promptOnTerminal) != password) {
    return Error{"the two passwords differ"};
  }
  return password;
}

Status setStaffPassword(db::Database& database, const std::string& supermarketId,
                        const std::string& username, const std::string& password) {
  // Hashed before the update, so a hashing failure leaves the old password in place.
  auto hash = HashPassword(password);
  if (!hash) return hash.error();
  // Usernames are looked up within one store, so the same name in another store is not touched.
  auto updated = database.exec(
      "UPDATE users SET password_hash = ?, updated_at = datetime('now') "
      "WHERE supermarket_id = ? AND username = ?",
      {*hash, supermarketId, username});
  if (!updated) return updated.error();
  // An UPDATE that matches no row still succeeds, so a mistyped username shows only in the count
  // of changes.
  if (updated->changes == 0) return Error{"no staff member of this store is named " + username};
  return Status::success();
}

int runPasswd(const std::vector<std::string>& args, const Clock& clock, Logger& logger) {
  if (args.size() != 1 || args[0].empty()) {
    std::fprintf(stderr, "usage: store-server passwd <username>   (the password is read from "
                         "standard input)\n");
    return 2;
  }
  auto config = loadConfig(".env", processEnvironment);
  if (!config) {
    std::fprintf(stderr, "passwd: failed to load config: %s\n", config.error().message.c_str());
    return 1;
  }
  // Read before the database is opened, so a refused password causes neither an upgrade nor a
  // change.
  auto password = readNewPassword(std::cin, platform::standardInputIsTerminal());
  if (!password) {
    std::fprintf(stderr, "passwd: %s\n", password.error().message.c_str());
    return 2;
  }
  auto database = db::Database::Connect(config->DSN(), clock);
  if (!database) {
    std::fprintf(stderr, "passwd: %s\n", database.error().message.c_str());
    return 1;
  }
  // The command may be the first to run after a new version is installed, so the schema is brought
  // up to date before the update.
  if (auto failed = services::upgradeDatabase(**database, config->DBPath, config->BackupDir,
                                              "migrations", logger, clock)) {
    std::fprintf(stderr, "passwd: %s: %s\n", failed->what.c_str(), failed->why.c_str());
    return 1;
  }
  if (auto set = setStaffPassword(**database, config->SupermarketID, args[0], *password); !set) {
    std::fprintf(stderr, "passwd: %s\n", set.error().message.c_str());
    return 1;
  }
  std::printf("Set the password of %s.\n", args[0].c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace store
