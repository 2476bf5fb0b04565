#pragma once
// The server's settings: built-in defaults, then the .env file of the working directory,
// then the process environment (a variable set to the empty text counts as unset).
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace store {

struct Config {
  std::string ServerPort = "8081";
  std::string DBPath = "./data/zode_local.db";
  std::string JWTSecret;
  std::string ServerType = "main_branch";
  std::string SupermarketID;
  std::string LocationID;
  std::string CentralURL = "http://central.zode.local:8080";
  std::string MainBranchURL;
  std::string UploadDir = "./uploads";
  std::string TapSecretKey;
  bool TapEnabled = false;
  std::string CentralAPIKey;
  std::int64_t SyncIntervalSeconds = 60;
  std::string CustomerJWTSecret;
  std::string AppEnv = "production";
  // The database's read connections (0: from the number of cores) and when its write-ahead log
  // is checkpointed.
  std::int64_t DBReadConnections = 0;
  std::int64_t DBCheckpointPages = 1000;
  std::int64_t DBWalRestartPages = 8192;
  std::int64_t DBCheckpointQuietMs = 1000;
  // The WhatsApp Cloud API: scheme, host and optional port.
  std::string WhatsAppAPIURL = "https://graph.facebook.com";
  // The daily backup's folder (empty: no daily backup) and how many copies it keeps.
  std::string BackupDir = "./data/backups";
  std::int64_t BackupKeep = 7;
  // The bearer token that GET /metrics asks for; empty: the route answers as an unknown path.
  std::string MetricsToken;
  // The log's file (empty: standard error), the size past which it is started anew, and how
  // many earlier files are kept.
  std::string LogFile;
  std::int64_t LogMaxMB = 50;
  std::int64_t LogKeep = 5;

  // The database address: the file path followed by the connection's pragmas.
  std::string DSN() const;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& key)>;

// Reads the real process environment.
std::optional<std::string> processEnvironment(const std::string& key);

// Loads the settings; fails with the reason when a value does not fit its field's type.
Result<Config> loadConfig(const std::string& dotenvPath, const EnvLookup& environment);

}  // namespace store
