// GET /api/v1/system/status: managers only; the build, the database's files, the disk, the
// newest backup and the requests of the last minutes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/test_server.h"

namespace store::testing {
namespace {

namespace fs = std::filesystem;

TEST(SystemStatus, OnlyManagersMayRead) {
  TestServer server;
  struct Case {
    std::string role;  // empty: no token
    int status;
  };
  for (const Case& c : std::vector<Case>{{"", 401},
                                         {"cashier", 403},
                                         {"supervisor", 403},
                                         {"purchases_staff", 403},
                                         {"supermarket_manager", 200}}) {
    SCOPED_TRACE(c.role);
    const std::string token = c.role.empty() ? "" : server.tokenFor("user-1", c.role);
    EXPECT_EQ(server.get("/api/v1/system/status", token).status, c.status);
  }
}

TEST(SystemStatus, ReportsTheDatabaseTheNewestBackupAndTheLoad) {
  TestServer probe;  // for a folder of its own
  Config config = testConfig();
  config.BackupDir = (probe.directory() / "backups").string();
  TestServer server(config);
  const std::string manager = server.tokenFor("manager-1", "supermarket_manager");

  // The daily backup writes its first copy at start.
  fs::path daily;
  for (int i = 0; i < 600 && daily.empty(); ++i) {
    for (const json& line : server.logLines()) {
      if (line.value("msg", "") == "Backup written") daily = line.value("file", "");
    }
    if (daily.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(daily.empty()) << "no daily backup was written";

  json status = server.get("/api/v1/system/status", manager).body_json();
  EXPECT_EQ(status["version"], "0.1.0");
  // Times are the server's clock's, which the test holds still.
  EXPECT_EQ(status["started_at"], formatRfc3339(server.clock.now()));
  EXPECT_GT(status["database"]["size_bytes"].get<std::int64_t>(), 0);
  EXPECT_GT(status["disk"]["free_bytes"].get<std::int64_t>(), 0);
  EXPECT_TRUE(status["backups_enabled"].get<bool>());
  EXPECT_EQ(status["last_backup"]["file"], daily.filename().string());

  // The daily copy made five days old on the server's clock, and an upgrade copy three days
  // old: the newer one is reported.
  const fs::path upgrade = fs::path(config.BackupDir) / "store-before-015_x-20250301-100000.db";
  std::ofstream(upgrade) << "newer copy";
  const auto onFileClock = [&](TimePoint time) {
    return std::chrono::file_clock::from_sys(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(time));
  };
  fs::last_write_time(daily, onFileClock(server.clock.now() - std::chrono::hours(24 * 5)));
  fs::last_write_time(upgrade, onFileClock(server.clock.now() - std::chrono::hours(24 * 3)));

  for (int i = 0; i < 3; ++i) server.get("/health");
  status = server.get("/api/v1/system/status", manager).body_json();
  EXPECT_EQ(status["last_backup"]["file"], upgrade.filename().string());
  EXPECT_EQ(status["last_backup"]["size_bytes"], 10);
  EXPECT_EQ(status["last_backup"]["age_seconds"], 3 * 24 * 3600);
  EXPECT_EQ(status["last_backup"]["at"], "2025-03-01T10:00:00Z");

  ASSERT_EQ(status["load"].size(), 15u);
  EXPECT_EQ(status["load"].back()["minute"],
            formatRfc3339(std::chrono::floor<std::chrono::minutes>(server.clock.now())));
  std::int64_t reads = 0;
  for (const json& minute : status["load"]) reads += minute["reads"].get<std::int64_t>();
  EXPECT_GE(reads, 4);  // the first status read and the three look-ups
}

TEST(SystemStatus, WithoutABackupFolderSaysBackupsAreOff) {
  TestServer server;  // BACKUP_DIR empty
  json status =
      server.get("/api/v1/system/status", server.tokenFor("m", "supermarket_manager")).body_json();
  EXPECT_FALSE(status["backups_enabled"].get<bool>());
  EXPECT_TRUE(status["last_backup"].is_null());
}

}  // namespace
}  // namespace store::testing
