/*
 * Turns a JSON or CSV file of reference rows into checked text cells and upserts them for one
 * store. The table in `sectionSpecs` drives it: the known sections, the columns a row may have,
 * the form of each cell, the conflict key and the order of writing. `readReferenceFile` picks a
 * parser; both parsers run the rows they can build through `checkRow` and gather problems in one
 * list, and a single problem refuses the whole file. `loadReferenceData` puts column names into
 * SQL without checking them again, so its data must have come through `readReferenceFile`.
 */
#include "app/reference_data.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/decimal_text.h"
#include "core/json.h"
#include "core/settings.h"
#include "db/migrations.h"
#include "platform/platform.h"
#include "services/upgrade_backup.h"

namespace store {
namespace {

enum class Kind { Text, Decimal, Integer, Flag };

struct ColumnSpec {
  const char* name;
  Kind kind;
  bool required;
};

struct SectionSpec {
  const char* section;
  const char* table;
  // When true, `writeRow` adds `supermarket_id` itself from the store it is given. The column is
  // in no `columns` list, so a file that names it is refused for an unknown column.
  bool storeScoped;
  // The columns that identify a row: a row whose key exists is updated.
  std::vector<const char*> key;
  std::vector<ColumnSpec> columns;
};

// The order here is the order of writing. The list is built on the first call, so it is ready even
// while `kReferenceSections` is being initialised, and pointers into it stay valid. The `key` of a
// new section must match a primary key or unique constraint of its table, since SQLite refuses an
// ON CONFLICT target without one.
const std::vector<SectionSpec>& sectionSpecs() {
  static const std::vector<SectionSpec> specs = {
      {"expense_categories",
       "expense_categories",
       false,
       {"id"},
       {{"id", Kind::Text, true}, {"name_en", Kind::Text, true}, {"name_ar", Kind::Text, false}}},
      {"reserve_settings",
       "supermarket_settings",
       true,
       {"supermarket_id"},
       {{"statutory_reserve_ceiling_kwd", Kind::Decimal, true},
        {"statutory_reserve_balance_kwd", Kind::Decimal, false}}},
      {"chatbot_directory",
       "chatbot_directory",
       true,
       {"id"},
       {{"id", Kind::Text, true},
        {"title", Kind::Text, true},
        {"content", Kind::Text, true},
        {"is_active", Kind::Flag, false},
        {"sort_order", Kind::Integer, false}}},
      {"chatbot_faqs",
       "chatbot_faqs",
       true,
       {"id"},
       {{"id", Kind::Text, true},
        {"question", Kind::Text, true},
        {"answer", Kind::Text, true},
        {"is_active", Kind::Flag, false},
        {"sort_order", Kind::Integer, false}}},
      {"capital_contributions",
       "capital_contributions",
       true,
       {"id"},
       {{"id", Kind::Text, true}, {"amount", Kind::Decimal, true}}},
      {"financial_balances",
       "financial_balances",
       true,
       {"supermarket_id", "fiscal_year_id", "balance_type"},
       {{"id", Kind::Text, true},
        {"fiscal_year_id", Kind::Text, true},
        {"balance_type", Kind::Text, true},
        {"opening_balance", Kind::Decimal, true}}},
  };
  return specs;
}

const SectionSpec* findSection(const std::string& name) {
  for (const SectionSpec& spec : sectionSpecs()) {
    if (name == spec.section) return &spec;
  }
  return nullptr;
}

// Accepts an optional minus sign and then digits, 18 characters at most with the sign, so an
// accepted value fits in a signed 64-bit integer. "-12" passes; "", "-", "+5" and "1.0" do not.
bool isInteger(const std::string& text) {
  std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == start || text.size() > 18) return false;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A JSON value as the text a column takes; "" with `ok` false when its type does not fit.
std::string jsonCellText(const json& value, bool& ok) {
  ok = true;
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  // A float is written out again as JSON text, so 1250.500 in the file becomes "1250.5"; an amount
  // that must keep its trailing zeros has to be a JSON string.
  if (value.is_number_float()) return value.dump();
  ok = false;
  return "";
}

// Checks one row against its section; problems are added to `problems` with `where` before each.
void checkRow(const SectionSpec& spec, ReferenceRow& row, const std::string& where,
              std::vector<std::string>& problems) {
  for (const auto& [name, value] : row) {
    bool known = false;
    for (const ColumnSpec& column : spec.columns) known = known || name == column.name;
    if (!known) problems.push_back(where + ": unknown column " + name);
  }
  for (const ColumnSpec& column : spec.columns) {
    auto found = row.find(column.name);
    // An empty cell is an absent value: NULL, or the column's default.
    if (found == row.end() || found->second.empty()) {
      // Erasing the cell keeps it out of both the INSERT and the update list in `writeRow`. An
      // existing row therefore keeps the value it had: an empty cell does not clear a stored one.
      if (found != row.end()) row.erase(found);
      if (column.required) problems.push_back(where + ": " + column.name + " is required");
      continue;
    }
    std::string& value = found->second;
    switch (column.kind) {
      case Kind::Text:
        if (value.find('\0') != std::string::npos) {
          problems.push_back(where + ": " + column.name + " holds a NUL character");
        }
        break;
      case Kind::Decimal:
        if (!isDecimalText(value)) {
          problems.push_back(where + ": " + column.name + " is not an amount such as 1250.500");
        }
        break;
      case Kind::Integer:
        if (!isInteger(value)) problems.push_back(where + ": " + column.name + " is not a whole number");
        break;
      case Kind::Flag:
        // Rewritten in place through the reference into `row`, which is why the row is not const.
        // Matching is exact, so "True" is refused.
        if (value == "true") value = "1";
        if (value == "false") value = "0";
        if (value != "0" && value != "1") {
          problems.push_back(where + ": " + column.name + " is not 0, 1, true or false");
        }
        break;
    }
  }
}

// RFC 4180 CSV: fields separated by commas, quoted fields may hold commas, line breaks and
// doubled quotes; lines end with LF or CRLF.
Result<std::vector<std::vector<std::string>>> parseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, fieldStarted = false;
  // Skips the three bytes of a UTF-8 byte order mark; left in, they would become part of the first
  // column name and make it unknown.
  std::size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // The doubled quote is tested first, or the first of the pair would close the field. `"say
      // ""hi"""` gives `say "hi"`.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
      continue;
    }
    // A quote opens a quoted field only while the field is empty; in `5" pipe` it is an ordinary
    // character. `fieldStarted` lets a line holding just `""` count as a row with one empty field.
    if (c == '"' && field.empty()) {
      quoted = fieldStarted = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      fieldStarted = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      // A blank line leaves all three conditions false and adds no row. After `a,` the row is not
      // empty, so the empty last field is added and the line has two fields.
      if (fieldStarted || !field.empty() || !row.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
      }
      row.clear();
      field.clear();
      fieldStarted = false;
    } else {
      field += c;
      fieldStarted = true;
    }
  }
  if (quoted) return Error{"a quoted field is not closed"};
  if (fieldStarted || !field.empty() || !row.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Returns an Error only when the text as a whole is unusable. Faults in sections, rows or cells go
// to `problems` and the loop goes on, so one run can list them all; `readReferenceFile` then
// discards the incomplete data.
Result<ReferenceData> fromJson(const std::string& text, std::vector<std::string>& problems) {
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return Error{"the file is not a JSON object with one array per section"};
  }
  ReferenceData data;
  for (auto it = document.begin(); it != document.end(); ++it) {
    const SectionSpec* spec = findSection(it.key());
    if (!spec) {
      problems.push_back("unknown section " + it.key());
      continue;
    }
    json rows = it.value();
    // `rows` is a copy, so a lone settings object can be wrapped into an array of one and take the
    // same path as the other sections.
    if (rows.is_object() && std::string(spec->section) == "reserve_settings") rows = json::array({rows});
    if (!rows.is_array()) {
      problems.push_back(it.key() + ": not an array of rows");
      continue;
    }
    auto& target = data.sections[it.key()];
    for (std::size_t n = 0; n < rows.size(); ++n) {
      const std::string where = it.key() + " row " + std::to_string(n + 1);
      if (!rows[n].is_object()) {
        problems.push_back(where + ": not an object");
        continue;
      }
      ReferenceRow row;
      for (auto cell = rows[n].begin(); cell != rows[n].end(); ++cell) {
        if (cell.value().is_null()) continue;
        bool ok = true;
        std::string value = jsonCellText(cell.value(), ok);
        if (!ok) {
          problems.push_back(where + ": " + cell.key() + " is not a single value");
          // The cell stays out of `row`, so a required column with a nested value is reported
          // twice: `{"id": [1]}` gives both "id is not a single value" and "id is required".
          continue;
        }
        row[cell.key()] = value;
      }
      checkRow(*spec, row, where, problems);
      target.push_back(std::move(row));
    }
  }
  return data;
}

// The section comes from the file name, as nothing inside the file says it. The first row names
// the columns and later rows are matched to it by position, so columns may come in any order.
Result<ReferenceData> fromCsv(const std::string& section, const std::string& text,
                              std::vector<std::string>& problems) {
  const SectionSpec* spec = findSection(section);
  if (!spec) {
    std::string names;
    for (const std::string& name : kReferenceSections) names += (names.empty() ? "" : ", ") + name;
    return Error{"a CSV file is named after its section (" + names + "), not " + section};
  }
  auto rows = parseCsv(text);
  if (!rows) return rows.error();
  if (rows->empty()) return Error{"the file has no header row"};
  const std::vector<std::string>& header = rows->front();
  ReferenceData data;
  auto& target = data.sections[section];
  for (std::size_t n = 1; n < rows->size(); ++n) {
    const std::string where = section + " line " + std::to_string(n + 1);
    const std::vector<std::string>& cells = (*rows)[n];
    // A row of another length is not mapped at all, since the loop below reads `cells` by header
    // position and would run past the end of a short row.
    if (cells.size() != header.size()) {
      problems.push_back(where + ": " + std::to_string(cells.size()) + " fields where the header has " +
                         std::to_string(header.size()));
      continue;
    }
    ReferenceRow row;
    for (std::size_t c = 0; c < header.size(); ++c) row[header[c]] = cells[c];
    checkRow(*spec, row, where, problems);
    target.push_back(std::move(row));
  }
  return data;
}

// Builds one upsert from the columns the row really has. A `reserve_settings` row with just a
// ceiling inserts `supermarket_id` and `statutory_reserve_ceiling_kwd`, and ON CONFLICT
// (supermarket_id) updates the ceiling alone. Values are bound as parameters, while names go into
// the SQL text.
Status writeRow(db::Transaction& tx, const SectionSpec& spec, const std::string& supermarketId,
                const ReferenceRow& row) {
  std::vector<std::string> columns;
  db::Params params;
  if (spec.storeScoped) {
    columns.push_back("supermarket_id");
    params.emplace_back(supermarketId);
  }
  for (const auto& [name, value] : row) {
    columns.push_back(name);
    params.emplace_back(value);
  }
  std::string sql = std::string("INSERT INTO ") + spec.table + " (";
  std::string values, updates, key;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    sql += (i ? ", " : "") + columns[i];
    values += i ? ", ?" : "?";
  }
  for (const char* part : spec.key) key += std::string(key.empty() ? "" : ", ") + part;
  for (const std::string& column : columns) {
    bool isKey = false;
    for (const char* part : spec.key) isKey = isKey || column == part;
    // A row keyed by store and kind keeps the id it was first given.
    if (isKey || (column == "id" && std::string(spec.key.front()) != "id")) continue;
    updates += (updates.empty() ? "" : ", ") + column + " = excluded." + column;
  }
  // DO NOTHING covers a row whose columns all belong to the key, as SET needs at least one
  // assignment.
  sql += ") VALUES (" + values + ") ON CONFLICT (" + key + ") DO " +
         (updates.empty() ? std::string("NOTHING") : "UPDATE SET " + updates);
  auto written = tx.exec(sql, params);
  if (!written) return written.error();
  return Status::success();
}

}  // namespace

const std::vector<std::string> kReferenceSections = [] {
  std::vector<std::string> names;
  for (const SectionSpec& spec : sectionSpecs()) names.push_back(spec.section);
  return names;
}();

std::size_t ReferenceData::rows() const {
  std::size_t total = 0;
  for (const auto& [name, list] : sections) total += list.size();
  return total;
}

// The extension decides the format: exactly `.csv`, and anything else is read as JSON. For
// `in/chatbot_faqs.csv` the stem `chatbot_faqs` becomes the section.
Result<ReferenceData> readReferenceFile(const std::string& fileName, const std::string& text) {
  const std::filesystem::path path = platform::pathFromUtf8(fileName);
  std::vector<std::string> problems;
  Result<ReferenceData> data = path.extension() == ".csv"
                                   ? fromCsv(platform::utf8(path.stem()), text, problems)
                                   : fromJson(text, problems);
  if (!data) return data;
  if (data->rows() == 0 && problems.empty()) problems.push_back("the file holds no rows");
  // The same key twice in one file would leave only the last row: a mistake in the file.
  for (const auto& [section, rows] : data->sections) {
    std::map<std::string, std::size_t> seen;
    for (std::size_t n = 0; n < rows.size(); ++n) {
      auto id = rows[n].find("id");
      if (id == rows[n].end()) continue;
      if (auto [at, fresh] = seen.emplace(id->second, n); !fresh) {
        problems.push_back(section + ": id " + id->second + " appears twice");
      }
    }
  }
  // These rows carry no id, so the loop above cannot catch a second one, and both would land on
  // the store's single settings row. `count` is asked first because `operator[]` would add the
  // section.
  if (data->sections.count("reserve_settings") && data->sections["reserve_settings"].size() > 1) {
    problems.push_back("reserve_settings: one row only");
  }
  if (!problems.empty()) {
    std::string message;
    for (const std::string& problem : problems) message += (message.empty() ? "" : "\n") + problem;
    return Error{message};
  }
  return data;
}

// Commits only after the last row was accepted; an error on the way returns before `commit`.
// Sections follow the order of `sectionSpecs`, not the alphabetical order of the map in `data`.
Status loadReferenceData(db::Database& database, const std::string& supermarketId,
                         const ReferenceData& data) {
  auto tx = database.begin();
  if (!tx) return tx.error();
  for (const SectionSpec& spec : sectionSpecs()) {
    auto found = data.sections.find(spec.section);
    if (found == data.sections.end()) continue;
    for (ReferenceRow row : found->second) {
      // Opening balances name their year by the store's id for it or by its number (2026).
      if (auto year = row.find("fiscal_year_id"); year != row.end()) {
        // Both forms may match, say an id "2026" on one year and the number 2026 on another. `id =
        // ?` is 1 for an exact id and 0 otherwise, so descending order puts the id match first.
        auto known = tx->queryRow(
            "SELECT id FROM fiscal_years WHERE supermarket_id = ? AND (id = ? OR "
            "CAST(year AS TEXT) = ?) ORDER BY id = ? DESC LIMIT 1",
            {supermarketId, year->second, year->second, year->second});
        if (!known) return known.error();
        if (!*known) {
          return Error{std::string(spec.section) + ": there is no fiscal year " + year->second +
                       " in this store (create it first)"};
        }
        year->second = (*known)->text(0);
      }
      if (auto written = writeRow(*tx, spec, supermarketId, row); !written) {
        return Error{std::string(spec.section) + ": " + written.error().message};
      }
    }
  }
  if (auto committed = tx->commit(); !committed) return committed.error();
  return Status::success();
}

// A file with problems ends the run before the database is opened or upgraded. Wrong usage returns
// 2, any other failure 1.
int runLoadReference(const std::vector<std::string>& args, const Clock& clock, Logger& logger) {
  if (args.size() != 1 || args[0].empty()) {
    std::fprintf(stderr, "usage: store-server load-reference FILE   (.json, or <section>.csv)\n");
    return 2;
  }
  auto config = loadConfig(".env", processEnvironment);
  if (!config) {
    std::fprintf(stderr, "load-reference: failed to load config: %s\n",
                 config.error().message.c_str());
    return 1;
  }
  if (config->SupermarketID.empty()) {
    std::fprintf(stderr, "load-reference: SUPERMARKET_ID is not set\n");
    return 1;
  }
  std::ifstream file(platform::pathFromUtf8(args[0]), std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "load-reference: cannot read %s\n", args[0].c_str());
    return 1;
  }
  std::stringstream text;
  text << file.rdbuf();
  auto data = readReferenceFile(args[0], text.str());
  if (!data) {
    std::fprintf(stderr, "load-reference: nothing was written; the file has problems:\n%s\n",
                 data.error().message.c_str());
    return 1;
  }
  auto database = db::Database::Connect(config->DSN(), clock);
  if (!database) {
    std::fprintf(stderr, "load-reference: %s\n", database.error().message.c_str());
    return 1;
  }
  // The returned value is set on failure, the reverse of the Result checks around it.
  if (auto failed = services::upgradeDatabase(**database, config->DBPath, config->BackupDir,
                                              "migrations", logger, clock)) {
    std::fprintf(stderr, "load-reference: %s: %s\n", failed->what.c_str(), failed->why.c_str());
    return 1;
  }
  if (auto loaded = loadReferenceData(**database, config->SupermarketID, *data); !loaded) {
    std::fprintf(stderr, "load-reference: nothing was written: %s\n",
                 loaded.error().message.c_str());
    return 1;
  }
  for (const auto& [section, rows] : data->sections) {
    std::printf("%s: %zu rows\n", section.c_str(), rows.size());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace store
