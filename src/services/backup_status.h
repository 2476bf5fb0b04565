#pragma once
// The newest copy of the database in the backup folder, daily or taken before an upgrade.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/formats.h"

namespace store::services {

struct BackupFile {
  std::filesystem::path file;
  std::uintmax_t bytes = 0;
  TimePoint writtenAt;
};

// Nothing when the folder is empty, absent or not set.
std::optional<BackupFile> latestBackup(const std::string& databasePath,
                                       const std::string& folder);

}  // namespace store::services
