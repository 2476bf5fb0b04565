#pragma once
#include <string>

#include "core/log.h"
#include "core/result.h"
#include "db/database.h"

namespace store::db {

// Applies, once each and in byte-wise name order, the "*.sql" files of `folder` that
// schema_migrations does not list yet. Each file runs in one transaction: a failing file leaves
// none of its statements applied and is not recorded.
Status RunMigrations(Database& database, const std::string& folder, Logger& logger);

// The paths of the "*.sql" files of `folder`, in the order they are applied; none when the
// folder is absent.
std::vector<std::string> migrationFiles(const std::string& folder);

// Cuts a script into whole statements with SQLite's own parser, so that a ";" inside a string
// literal, a comment or a trigger body does not cut. Pieces lose their final ";" and are
// trimmed; empty ones are dropped.
std::vector<std::string> splitStatements(const std::string& script);

}  // namespace store::db
