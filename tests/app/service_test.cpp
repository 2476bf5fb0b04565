// The Windows service: `service install` registers the program with the service manager, the
// manager starts it in the folder it was installed from, a stop request stops it in order, and
// `service uninstall` removes it. Runs against the Windows program under Wine's service
// manager; on Linux the subcommand says that it is a Windows feature.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/program.h"

namespace store::testing {
namespace {

using ::testing::HasSubstr;

// Runs one of Wine's own programs (sc) in the tests' Wine prefix; its exit status.
int wine(const std::string& arguments) {
  std::string command = std::string(std::getenv("STORE_TEST_EMULATOR")) + " " + arguments +
                        " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool answers(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1, 0);
  auto result = client.Get("/health");
  return result && result->status == 200;
}

template <class Condition>
bool eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(Service, InstallsStartsStopsInOrderAndUninstalls) {
  if (!underWine()) {
    GTEST_SKIP() << "a Windows service: runs against the Windows program under Wine";
  }
  Sandbox sandbox;
  const int port = freePort();
  sandbox.writeDotenv("JWT_SECRET=s\r\nSERVER_PORT=" + std::to_string(port) +
                      "\r\nCENTRAL_URL=\r\nBACKUP_DIR=\r\n");
  {
    Process leftover(sandbox, {"service", "uninstall"}, {});  // from an interrupted run
    leftover.wait();
  }
  Process install(sandbox, {"service", "install"}, {});
  ASSERT_EQ(install.wait(), 0) << install.err();
  EXPECT_THAT(install.out(), HasSubstr("StoreServer"));

  ASSERT_EQ(wine("sc start StoreServer"), 0);
  ASSERT_TRUE(eventually([&] { return answers(port); }));
  const fs::path log = sandbox.work() / "logs" / "store-server.log";
  EXPECT_THAT(readFile(log), HasSubstr("Starting local server"));

  EXPECT_EQ(wine("sc stop StoreServer"), 0);
  EXPECT_TRUE(eventually([&] { return readFile(log).find("Server stopped") != std::string::npos; }))
      << readFile(log);
  EXPECT_TRUE(eventually([&] { return !answers(port); }));
  // One tidy database file is left.
  EXPECT_FALSE(fs::exists(sandbox.work() / "data" / "zode_local.db-wal") &&
               fs::file_size(sandbox.work() / "data" / "zode_local.db-wal") > 0);

  Process uninstall(sandbox, {"service", "uninstall"}, {});
  EXPECT_EQ(uninstall.wait(), 0) << uninstall.err();
  EXPECT_NE(wine("sc query StoreServer"), 0);
}

TEST(Service, OnLinuxTheSubcommandSaysItIsForWindows) {
  if (underWine()) GTEST_SKIP() << "the Linux program's answer";
  Sandbox sandbox;
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  for (const Case& c : {Case{{"service", "install"}, 1}, Case{{"service", "uninstall"}, 1},
                        Case{{"service", "run", "."}, 1}, Case{{"service"}, 2},
                        Case{{"service", "start"}, 2}}) {
    SCOPED_TRACE(c.args.back());
    Process process(sandbox, c.args, {});
    EXPECT_EQ(process.wait(), c.status);
    EXPECT_THAT(process.err(), HasSubstr(c.status == 1 ? "Windows" : "usage"));
  }
}

}  // namespace
}  // namespace store::testing
