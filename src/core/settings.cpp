/*
 * Builds the configuration from a .env file and an environment lookup, on top of the defaults in
 * Config. loadConfig first reads the file into a map, then fetches each setting by key through one
 * lookup that prefers a non-empty environment value to the file's. Small helpers convert the text
 * and write the field, and they share one slot for a failure. Just the first failure is kept, so
 * the caller gets either that error or a complete configuration.
 */
#include "core/settings.h"

#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/platform.h"

namespace store {
namespace {

// The result is a view into the caller's text, which must outlive it. Text of white space alone
// gives an empty view.
std::string_view trim(std::string_view text) {
  const char* space = " \t\r\n";
  auto begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(space);
  return text.substr(begin, end - begin + 1);
}

// Expects trimmed text, since quotes are recognised only as the first and last characters. Single
// quotes keep their content exactly as it is; escapes are replaced only between double quotes.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    std::string_view inner = value.substr(1, value.size() - 2);
    if (value.front() == '\'') return std::string(inner);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      // \n, \" and \\ are escapes; any other backslash is itself, as in a Windows path.
      const char next = i + 1 < inner.size() ? inner[i + 1] : '\0';
      if (inner[i] == '\\' && (next == 'n' || next == '"' || next == '\\')) {
        out += next == 'n' ? '\n' : next;
        // Skips the escaped character, so that two backslashes followed by n give one backslash
        // and an n, not a line break.
        ++i;
      } else {
        out += inner[i];
      }
    }
    return out;
  }
  // An unquoted value ends at a comment that follows white space.
  auto comment = value.find(" #");
  // The space is required: a#b stays whole, while 8081 # port becomes 8081.
  if (comment != std::string_view::npos) value = trim(value.substr(0, comment));
  return std::string(value);
}

std::map<std::string, std::string> readDotenv(const std::string& path) {
  std::map<std::string, std::string> values;
  // Binary mode leaves the carriage return of a Windows line end in place; trim removes it below.
  // A file that cannot be opened gives an empty map, not an error.
  std::ifstream file(platform::pathFromUtf8(path), std::ios::binary);
  std::string line;
  bool first = true;
  while (file && std::getline(file, line)) {
    std::string_view text = line;
    // Notepad begins a UTF-8 file with a byte-order mark.
    if (first && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    first = false;
    text = trim(text);
    if (text.empty() || text.front() == '#') continue;
    if (text.starts_with("export ")) text = trim(text.substr(7));
    // The first equals sign separates key from value, so A=b=c gives A the value b=c.
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key(trim(text.substr(0, equals)));
    // A later line for the same key replaces the earlier one.
    values[key] = unquote(trim(text.substr(equals + 1)));
  }
  return values;
}

// Only these exact spellings count; "yes" or "tRUE" gives nothing, which the caller reports as an
// invalid value.
std::optional<bool> parseBool(const std::string& text) {
  static const std::map<std::string, bool> words = {
      {"1", true},     {"t", true},      {"T", true},     {"TRUE", true},
      {"true", true},  {"True", true},   {"0", false},    {"f", false},
      {"F", false},    {"FALSE", false}, {"false", false}, {"False", false}};
  auto it = words.find(text);
  if (it == words.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> parseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  // strtoll alone would skip leading white space and stop at the first other character, so "60s"
  // would pass as 60.
  for (std::size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  }
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // taken for a new one.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

std::string invalidValue(std::string_view type, std::string_view key, std::string_view value) {
  std::string message = "invalid ";
  message.append(type).append(" value for ").append(key).append(": \"").append(value).append("\"");
  return message;
}

}  // namespace

std::string Config::DSN() const {
  return DBPath + "?_pragma=journal_mode(WAL)&_pragma=busy_timeout(5000)&_pragma=foreign_keys(1)";
}

std::optional<std::string> processEnvironment(const std::string& key) {
  return platform::environmentVariable(key);
}

Result<Config> loadConfig(const std::string& dotenvPath, const EnvLookup& environment) {
  std::map<std::string, std::string> values = readDotenv(dotenvPath);
  auto lookup = [&](const std::string& key) -> std::optional<std::string> {
    if (auto fromEnvironment = environment(key); fromEnvironment && !fromEnvironment->empty()) {
      return fromEnvironment;
    }
    // An empty value in the file counts as set: it empties a text field, and it is an error for a
    // boolean or integer one.
    if (auto it = values.find(key); it != values.end()) return it->second;
    return std::nullopt;
  };

  Config config;
  std::optional<Error> failure;
  auto text = [&](const char* key, std::string& field) {
    if (auto value = lookup(key)) field = *value;
  };
  auto boolean = [&](const char* key, bool& field) {
    auto value = lookup(key);
    if (!value) return;
    if (auto parsed = parseBool(*value)) {
      field = *parsed;
    } else if (!failure) {
      failure = Error{invalidValue("boolean", key, *value)};
    }
  };
  auto integer = [&](const char* key, std::int64_t& field) {
    auto value = lookup(key);
    if (!value) return;
    if (auto parsed = parseInteger(*value)) {
      field = *parsed;
    } else if (!failure) {
      failure = Error{invalidValue("integer", key, *value)};
    }
  };

  text("SERVER_PORT", config.ServerPort);
  text("DB_PATH", config.DBPath);
  text("JWT_SECRET", config.JWTSecret);
  text("SERVER_TYPE", config.ServerType);
  text("SUPERMARKET_ID", config.SupermarketID);
  text("LOCATION_ID", config.LocationID);
  text("CENTRAL_URL", config.CentralURL);
  text("MAIN_BRANCH_URL", config.MainBranchURL);
  text("UPLOAD_DIR", config.UploadDir);
  text("TAP_SECRET_KEY", config.TapSecretKey);
  boolean("TAP_ENABLED", config.TapEnabled);
  text("CENTRAL_API_KEY", config.CentralAPIKey);
  integer("SYNC_INTERVAL_SECONDS", config.SyncIntervalSeconds);
  text("CUSTOMER_JWT_SECRET", config.CustomerJWTSecret);
  text("APP_ENV", config.AppEnv);
  // Checks the field after integer() has run, so a default is held to the minimum too.
  // LOG_MAX_MB=0 fails with the value 0 and "(at least 1)" in the message. If the text did not
  // parse, that earlier failure stays.
  auto atLeast = [&](const char* key, std::int64_t& field, std::int64_t minimum) {
    integer(key, field);
    if (field < minimum && !failure) {
      failure = Error{invalidValue("integer", key, std::to_string(field)) + " (at least " +
                      std::to_string(minimum) + ")"};
    }
  };
  atLeast("DB_READ_CONNECTIONS", config.DBReadConnections, 0);
  atLeast("DB_CHECKPOINT_PAGES", config.DBCheckpointPages, 1);
  atLeast("DB_WAL_RESTART_PAGES", config.DBWalRestartPages, 1);
  atLeast("DB_CHECKPOINT_QUIET_MS", config.DBCheckpointQuietMs, 1);
  text("WHATSAPP_API_URL", config.WhatsAppAPIURL);
  text("BACKUP_DIR", config.BackupDir);
  integer("BACKUP_KEEP", config.BackupKeep);
  text("METRICS_TOKEN", config.MetricsToken);
  text("LOG_FILE", config.LogFile);
  atLeast("LOG_MAX_MB", config.LogMaxMB, 1);
  atLeast("LOG_KEEP", config.LogKeep, 0);

  if (failure) return *failure;
  return config;
}

}  // namespace store
