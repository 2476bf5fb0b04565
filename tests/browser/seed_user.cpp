// Test helper: applies the migrations to a store database and adds one active staff account.
// The password is read from standard input so that it never shows in a process listing.
//
//   seed_user <database> <migrations folder> <supermarket id> <username> <role> < password
#include <cstdio>
#include <iostream>
#include <string>

#include "core/clock.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/password.h"
#include "db/database.h"
#include "db/migrations.h"

using namespace store;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s DATABASE MIGRATIONS SUPERMARKET_ID USERNAME ROLE < PASSWORD\n",
                 argv[0]);
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);

  SystemClock clock;
  Logger logger(clock, [](std::string_view) {});
  auto database = db::Database::Connect(
      std::string(argv[1]) + "?_pragma=journal_mode(WAL)&_pragma=busy_timeout(5000)", clock);
  if (!database) {
    std::fprintf(stderr, "%s\n", database.error().message.c_str());
    return 1;
  }
  if (auto migrated = db::RunMigrations(**database, argv[2], logger); !migrated) {
    std::fprintf(stderr, "%s\n", migrated.error().message.c_str());
    return 1;
  }
  auto hash = HashPassword(password);
  if (!hash) {
    std::fprintf(stderr, "%s\n", hash.error().message.c_str());
    return 1;
  }
  auto inserted = (*database)->exec(
      "INSERT INTO users (id, supermarket_id, username, password_hash, role) VALUES (?, ?, ?, ?, "
      "?)",
      {NewUUID(), std::string(argv[3]), std::string(argv[4]), *hash, std::string(argv[5])});
  if (!inserted) {
    std::fprintf(stderr, "%s\n", inserted.error().message.c_str());
    return 1;
  }
  return 0;
}
