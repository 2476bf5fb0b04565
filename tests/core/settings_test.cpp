/*
 * Loads the configuration from a .env file in a temporary folder and from a map that stands in for
 * the process environment. A test fills either or both, then calls load() and checks the resulting
 * Config or its error. The order of precedence that emerges is environment, then file, then
 * built-in default, with an empty environment value counting as unset but an empty file value as a
 * real one.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/temporary_directory.h"

namespace store {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // Only the folder is made here; a test that never calls writeDotenv loads with the file absent,
  // which must not be an error.
  void SetUp() override {
    folder_ = store::testing::makeTemporaryDirectory("settings-test");
    dotenv_ = folder_ / ".env";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The temporary stream closes at the end of the statement, so the text is on disk before load()
  // runs. Each call replaces the earlier content.
  void writeDotenv(const std::string& text) { std::ofstream(dotenv_) << text; }
  Result<Config> load() {
    // An absent key gives nullopt and a key set to nothing gives an empty string, so the loader
    // sees the two cases apart and has to treat them alike by itself.
    return loadConfig(dotenv_.string(), [this](const std::string& key) -> std::optional<std::string> {
      auto it = environment_.find(key);
      if (it == environment_.end()) return std::nullopt;
      return it->second;
    });
  }

  std::filesystem::path folder_;
  std::filesystem::path dotenv_;
  std::map<std::string, std::string> environment_;
};

TEST_F(SettingsTest, DefaultsApplyWithoutDotenvOrEnvironment) {
  auto config = load();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->ServerPort, "8081");
  EXPECT_EQ(config->DBPath, "./data/zode_local.db");
  EXPECT_EQ(config->ServerType, "main_branch");
  EXPECT_EQ(config->SupermarketID, "");
  EXPECT_EQ(config->LocationID, "");
  EXPECT_FALSE(config->CentralURL.empty());
  EXPECT_EQ(config->UploadDir, "./uploads");
  EXPECT_FALSE(config->TapEnabled);
  EXPECT_EQ(config->SyncIntervalSeconds, 60);
  EXPECT_EQ(config->AppEnv, "production");
  EXPECT_EQ(config->JWTSecret, "");
  EXPECT_EQ(config->DSN(),
            "./data/zode_local.db?_pragma=journal_mode(WAL)&_pragma=busy_timeout(5000)&_pragma="
            "foreign_keys(1)");
}

TEST_F(SettingsTest, DotenvFormsAreRead) {
  // An "export " prefix and the surrounding quotes are dropped. A '#' inside quotes belongs to the
  // value, as in s3cr#t, while one after a space in an unquoted value starts a comment. An unknown
  // key is passed over without an error.
  writeDotenv(
      "# a comment\n"
      "\n"
      "SERVER_PORT=9090\n"
      "export SUPERMARKET_ID=sm-1\n"
      "LOCATION_ID=\"loc 1\"\n"
      "JWT_SECRET='s3cr#t'\n"
      "SERVER_TYPE=branch # trailing comment\n"
      "TAP_ENABLED=true\n"
      "SYNC_INTERVAL_SECONDS=15\n"
      "UNKNOWN_KEY=ignored\n"
      "CENTRAL_URL=\n");
  auto config = load();
  ASSERT_TRUE(config.ok()) << config.error().message;
  EXPECT_EQ(config->ServerPort, "9090");
  EXPECT_EQ(config->SupermarketID, "sm-1");
  EXPECT_EQ(config->LocationID, "loc 1");
  EXPECT_EQ(config->JWTSecret, "s3cr#t");
  EXPECT_EQ(config->ServerType, "branch");
  EXPECT_TRUE(config->TapEnabled);
  EXPECT_EQ(config->SyncIntervalSeconds, 15);
  EXPECT_EQ(config->CentralURL, "");  // written empty: the push is switched off
}

// A file saved by Windows' Notepad (CRLF line ends, a UTF-8 byte-order mark) reads like a Unix
// one, and Windows paths keep their backslashes and spaces.
TEST_F(SettingsTest, NotepadFilesAndWindowsPathsReadLikeUnixOnes) {
  // A backslash before a quote has two readings. In BACKUP_DIR the quote is the last character of
  // the line, so it closes the value and the backslash stays; in LOCATION_ID the inner quotes are
  // escaped and lose their backslash. Other backslashes, as in C:\Store data, are kept even within
  // double quotes.
  const std::string lines[] = {"SERVER_PORT=9090", "SUPERMARKET_ID=sm-1",
                               "DB_PATH=C:\\Store data\\zode local.db",
                               "BACKUP_DIR=\"D:\\Backups of the store\\\"",
                               "LOG_FILE='C:\\Store data\\logs\\server.log'",
                               "LOCATION_ID=\"الفرع \\\"١\\\"\"", "LOG_KEEP=2"};
  struct Case {
    const char* name;
    const char* start;
    const char* end;
  };
  // The mark stands right before SERVER_PORT, so if it were taken as part of the key the port
  // would stay at its default, 8081. A carriage return left on a line would show up at the end of
  // the unquoted values.
  for (const Case& c : {Case{"unix", "", "\n"}, Case{"crlf", "", "\r\n"},
                        Case{"bom and crlf", "\xEF\xBB\xBF", "\r\n"},
                        Case{"bom", "\xEF\xBB\xBF", "\n"}}) {
    SCOPED_TRACE(c.name);
    std::string text = c.start;
    for (const std::string& line : lines) text += line + c.end;
    writeDotenv(text);
    auto config = load();
    ASSERT_TRUE(config.ok()) << config.error().message;
    EXPECT_EQ(config->ServerPort, "9090");
    EXPECT_EQ(config->SupermarketID, "sm-1");
    EXPECT_EQ(config->DBPath, "C:\\Store data\\zode local.db");
    EXPECT_EQ(config->BackupDir, "D:\\Backups of the store\\");
    EXPECT_EQ(config->LogFile, "C:\\Store data\\logs\\server.log");
    EXPECT_EQ(config->LocationID, "الفرع \"١\"");
    EXPECT_EQ(config->LogKeep, 2);
    // LOG_MAX_MB is not among the lines, so this is its default.
    EXPECT_EQ(config->LogMaxMB, 50);
  }
}

TEST_F(SettingsTest, EnvironmentWinsAndEmptyEnvironmentCountsAsUnset) {
  writeDotenv("SERVER_PORT=9090\nCENTRAL_URL=\nSUPERMARKET_ID=from-file\n");
  environment_["SERVER_PORT"] = "7070";
  // The file's empty value still replaces the built-in URL, so the result is empty and not the
  // default.
  environment_["CENTRAL_URL"] = "";  // changes nothing
  environment_["SUPERMARKET_ID"] = "";
  environment_["LOCATION_ID"] = "from-env";
  auto config = load();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->ServerPort, "7070");
  EXPECT_EQ(config->CentralURL, "");
  EXPECT_EQ(config->SupermarketID, "from-file");
  EXPECT_EQ(config->LocationID, "from-env");
}

TEST_F(SettingsTest, ValuesThatDoNotFitTheirTypeFail) {
  struct Case {
    const char* line;
    bool fromEnvironment;
  };
  // The long number is above the range of 64 bits. 0 and -1 are proper integers but out of range
  // for their settings, and "yes" is not one of the accepted boolean words. Two cases come through
  // the environment, which is held to the same checks.
  for (const Case& c : {Case{"SYNC_INTERVAL_SECONDS=abc", false}, Case{"SYNC_INTERVAL_SECONDS=1.5", false},
                        Case{"SYNC_INTERVAL_SECONDS=99999999999999999999", false},
                        Case{"TAP_ENABLED=maybe", false}, Case{"TAP_ENABLED=yes", true},
                        Case{"LOG_MAX_MB=0", false}, Case{"LOG_KEEP=-1", true}}) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    auto equals = line.find('=');
    // Both sources are emptied so that the failure can only come from this case's setting.
    environment_.clear();
    writeDotenv("");
    if (c.fromEnvironment) {
      environment_[line.substr(0, equals)] = line.substr(equals + 1);
    } else {
      writeDotenv(line + "\n");
    }
    auto config = load();
    ASSERT_FALSE(config.ok());
    // The message must name the setting at fault: the part of the line before '='.
    EXPECT_NE(config.error().message.find(line.substr(0, equals)), std::string::npos);
  }
}

TEST_F(SettingsTest, BooleanWordsAreAccepted) {
  // Short forms and several spellings in upper and lower case count; each word is loaded from a
  // file of its own.
  for (const auto& [word, expected] : std::map<std::string, bool>{
           {"1", true}, {"t", true}, {"TRUE", true}, {"True", true}, {"0", false}, {"f", false},
           {"FALSE", false}, {"false", false}}) {
    writeDotenv("TAP_ENABLED=" + word + "\n");
    auto config = load();
    ASSERT_TRUE(config.ok()) << word;
    EXPECT_EQ(config->TapEnabled, expected) << word;
  }
}

}  // namespace
}  // namespace store
