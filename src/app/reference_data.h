#pragma once
// `store-server load-reference FILE`: the rows that come from the society (expense categories,
// the reserve settings, the chatbot's directory and questions, capital contributions, opening
// financial balances), loaded from a file the society provides. The whole file is checked
// before anything is written; the rows are written in one transaction and queue no sync rows,
// since the society already has them.
#include <map>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/result.h"
#include "db/database.h"

namespace store {

// One row of a section: its values by column name, as text (absent columns are left out).
using ReferenceRow = std::map<std::string, std::string>;

struct ReferenceData {
  // Section name (see kReferenceSections) to its rows, in file order.
  std::map<std::string, std::vector<ReferenceRow>> sections;
  std::size_t rows() const;
};

// The sections a file may hold, in the order they are written.
extern const std::vector<std::string> kReferenceSections;

// Reads and checks a reference file: JSON (an object with one array per section; the reserve
// settings may be one object), or CSV (a header row of column names, one row per line) whose file
// name says the section ("expense_categories.csv"). Every problem of the file is reported, one
// per line.
Result<ReferenceData> readReferenceFile(const std::string& fileName, const std::string& text);

// Writes every row (inserted, or updated when its key exists) in one transaction.
Status loadReferenceData(db::Database& database, const std::string& supermarketId,
                         const ReferenceData& data);

// The subcommand; `args` are the words after "load-reference". Returns the exit status.
int runLoadReference(const std::vector<std::string>& args, const Clock& clock, Logger& logger);

}  // namespace store
