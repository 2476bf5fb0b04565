// The log written to a file: started anew past its size with the newest earlier files kept,
// and the real program's lines going there (a folder with spaces in its name) instead of to
// standard error.
#include "core/log_file.h"

#include <gtest/gtest.h>

#include "support/program.h"

namespace store::testing {
namespace {

std::vector<std::string> linesOf(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream text(readFile(file));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

TEST(LogFile, StartsAnewPastItsSizeAndKeepsTheNewestEarlierFiles) {
  struct Case {
    int keep;
    std::vector<std::string> files;  // the ones that must exist, newest first
  };
  for (const Case& c : {Case{2, {"server.log", "server.log.1", "server.log.2"}},
                        Case{0, {"server.log"}}}) {
    SCOPED_TRACE("keep " + std::to_string(c.keep));
    Sandbox sandbox(false);
    const fs::path file = sandbox.work() / "log folder" / "server.log";
    auto log = LogFile::open(file, 100, c.keep);
    ASSERT_TRUE(log.ok()) << log.error().message;
    // 30 lines of 21 bytes: 4 lines a file, so 8 files were begun.
    for (int i = 0; i < 30; ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "{\"line\":%2d,\"x\":\"ab\"}\n", i);
      ASSERT_EQ(std::string(line).size(), 21u);
      (*log)->write(line);
    }
    log->reset();
    std::vector<std::string> present;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      present.push_back(entry.path().filename().string());
    }
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, c.files);
    // Read from the oldest kept file to the current one, the lines follow each other whole and
    // end with the last one written.
    std::vector<std::string> kept;
    for (auto name = c.files.rbegin(); name != c.files.rend(); ++name) {
      auto lines = linesOf(file.parent_path() / *name);
      EXPECT_LE(lines.size(), 4u) << *name;
      kept.insert(kept.end(), lines.begin(), lines.end());
    }
    ASSERT_FALSE(kept.empty());
    const int first = json::parse(kept.front())["line"].get<int>();
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(json::parse(kept[i])["line"], first + static_cast<int>(i));
    }
    EXPECT_EQ(json::parse(kept.back())["line"], 29);
  }
}

// A full file that cannot be moved aside (on Windows: a reader holds it open; here: its new
// name is taken by a folder) keeps the lines, and the files kept earlier stay as they were.
TEST(LogFile, AFullFileThatCannotBeMovedAsideLeavesTheKeptFilesAlone) {
  Sandbox sandbox(false);
  const fs::path file = sandbox.work() / "server.log";
  auto log = LogFile::open(file, 100, 2);
  ASSERT_TRUE(log.ok()) << log.error().message;
  const std::string line = "{\"line\":\"twenty bytes\"}\n";
  for (int i = 0; i < 10; ++i) (*log)->write(line);  // server.log.1 and .2 exist now
  const std::string first = readFile(file.string() + ".1"), second = readFile(file.string() + ".2");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  fs::create_directories(file.string() + ".rotating/held");
  for (int i = 0; i < 20; ++i) (*log)->write(line);
  EXPECT_EQ(readFile(file.string() + ".1"), first);
  EXPECT_EQ(readFile(file.string() + ".2"), second);
  EXPECT_GE(linesOf(file).size(), 20u);
  // Once it can be moved again, the file is started anew as before.
  fs::remove_all(file.string() + ".rotating");
  for (int i = 0; i < 5; ++i) (*log)->write(line);
  log->reset();
  EXPECT_GE(linesOf(file.string() + ".1").size(), 20u);
  EXPECT_LE(linesOf(file).size(), 5u);
}

TEST(LogFile, TheProgramLogsIntoTheFileNamedByTheSettings) {
  Sandbox sandbox;
  const int port = freePort();
  sandbox.writeDotenv("JWT_SECRET=s\r\nSERVER_PORT=" + std::to_string(port) +
                      "\r\nLOG_FILE=logs of the store/server.log\r\nLOG_MAX_MB=1\r\n");
  Process server(sandbox, {}, {});
  ASSERT_TRUE(server.serving(port)) << server.err();
  server.signal(SIGINT);  // Ctrl-C under Wine
  EXPECT_EQ(server.wait(), 0);
  std::vector<std::string> messages;
  for (const std::string& line : linesOf(sandbox.work() / "logs of the store" / "server.log")) {
    messages.push_back(json::parse(line)["msg"].get<std::string>());
  }
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Starting local server"), messages.end());
  EXPECT_EQ(messages.back(), "Server stopped");
  EXPECT_TRUE(server.logLines().empty()) << server.err();
}

}  // namespace
}  // namespace store::testing
