/*
 * Brings the schema up to date from a folder of SQL scripts. The sorted file list drives a loop
 * that skips names already in schema_migrations, reads each remaining file whole, cuts it into
 * statements and runs them in one write transaction together with the row that records the file.
 * The first error ends the run, and files committed before it stay applied, so the next run
 * resumes at the file that failed.
 */
#include "db/migrations.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace store::db {
namespace {

std::string trim(std::string_view text) {
  const char* space = " \t\r\n\f\v";
  auto begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  // Not npos here, since a non-space character was found. "  a b\n" gives begin 2 and end 4, so 3
  // characters are kept.
  auto end = text.find_last_not_of(space);
  return std::string(text.substr(begin, end - begin + 1));
}

bool onlyCommentsOrSpace(const std::string& text) {
  // A trailing piece made of comments alone is not a statement.
  std::size_t i = 0;
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else if (text.compare(i, 2, "--") == 0) {
      // Stops on the newline itself, which the next pass skips as space.
      i = text.find('\n', i);
      if (i == std::string::npos) return true;
    } else if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) return true;
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> splitStatements(const std::string& script) {
  std::vector<std::string> statements;
  std::string current;
  for (char c : script) {
    current += c;
    // In "SELECT 'a;b';" the first ";" lies in an open literal, so the piece keeps growing until
    // the second.
    if (c == ';' && sqlite3_complete(current.c_str())) {
      current.pop_back();
      std::string piece = trim(current);
      if (!piece.empty() && !onlyCommentsOrSpace(piece)) statements.push_back(piece);
      current.clear();
    }
  }
  // A last statement needs no final ";".
  std::string rest = trim(current);
  if (!rest.empty() && !onlyCommentsOrSpace(rest)) statements.push_back(rest);
  return statements;
}

std::vector<std::string> migrationFiles(const std::string& folder) {
  std::vector<std::string> paths;
  std::error_code code;
  for (std::filesystem::directory_iterator it(folder, code), end; !code && it != end;
       it.increment(code)) {
    std::string name = it->path().filename().string();
    if (name.size() > 4 && name.ends_with(".sql") && !it->is_directory()) {
      paths.push_back(it->path().string());
    }
  }
  // Directory order is unspecified. Names compare as text, so "10_a.sql" runs before "2_a.sql";
  // numbers need equal width.
  std::sort(paths.begin(), paths.end());
  return paths;
}

Status RunMigrations(Database& database, const std::string& folder, Logger& logger) {
  auto created = database.exec(
      "CREATE TABLE IF NOT EXISTS schema_migrations (version TEXT PRIMARY KEY, applied_at "
      "DATETIME DEFAULT CURRENT_TIMESTAMP)");
  if (!created) return Error{"failed to create schema_migrations table: " + created.error().message};

  for (const std::string& path : migrationFiles(folder)) {
    std::string version = std::filesystem::path(path).filename().string();
    auto applied =
        database.queryRow("SELECT COUNT(*) FROM schema_migrations WHERE version = ?", {version});
    if (!applied) return Error{"failed to check migration " + version + ": " + applied.error().message};
    // COUNT(*) yields a row even for an unlisted name, so the optional is filled. The file name is
    // the key: a renamed file runs again, an edited one does not.
    if ((*applied)->integer(0) > 0) continue;

    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    // A file that did not open fails here. An empty one sets only the failbit of `content`, so it
    // passes and is recorded with no statements.
    if (!file) return Error{"failed to read migration " + version + ": cannot read " + path};

    // Begun after the lookup, because a Database call while this thread holds a Transaction stops
    // the process. Each early return below destroys it uncommitted, which rolls the file back.
    auto transaction = database.begin();
    if (!transaction) return Error{"failed to read migration " + version + ": " + transaction.error().message};
    for (const std::string& statement : splitStatements(content.str())) {
      if (auto ran = transaction->run(statement); !ran) {
        return Error{"migration " + version + " failed on statement: " + ran.error().message +
                     "\nSQL: " + statement.substr(0, 200)};
      }
    }
    auto recorded = transaction->exec("INSERT INTO schema_migrations (version) VALUES (?)", {version});
    if (!recorded) return Error{"failed to record migration " + version + ": " + recorded.error().message};
    if (auto committed = transaction->commit(); !committed) {
      return Error{"failed to record migration " + version + ": " + committed.error().message};
    }
    logger.info("Applied migration", {{"version", version}});
  }
  return Status::success();
}

}  // namespace store::db
