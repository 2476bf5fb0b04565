// The store server: `store-server` serves; `store-server init` prepares a local store;
// `store-server whatsapp-account --phone-number-id <id>` stores its WhatsApp account;
// `store-server load-reference FILE` loads the rows that come from the society;
// `store-server passwd <username>` sets a staff member's password from standard input;
// `store-server backup [FILE]` copies the live database; `store-server check` checks it;
// `store-server service install|uninstall` registers it as a Windows service.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/init.h"
#include "app/passwd.h"
#include "app/reference_data.h"
#include "app/maintenance.h"
#include "app/orderly_stop.h"
#include "app/whatsapp_account.h"
#include "core/log_file.h"
#include "platform/platform.h"

using namespace store;
namespace fs = std::filesystem;

namespace {

// Installing, running and uninstalling must agree on this name. After a change, a service
// installed under the old name would no longer be found by uninstall.
constexpr const char* kServiceName = "StoreServer";
// A printf format whose one argument is the program's name, so a literal percent sign added here
// must be doubled.
constexpr const char* kUsage =
    "usage: %s [init | whatsapp-account --phone-number-id <id> | passwd <username> |\n"
    "        load-reference FILE | backup [FILE] | check | service install | service uninstall]\n";

// Started by a double-click or a shortcut whose folder holds no settings: the settings (and
// with them the data) are the ones beside the program.
void settleWorkingFolder() {
  // The error_code overloads keep a failed lookup from throwing. If nothing is found or the change
  // of folder fails, the program goes on where it was started.
  std::error_code ignored;
  // A .env in the current folder wins over the one beside the program.
  if (fs::exists(".env", ignored)) return;
  const fs::path beside = platform::programFolder();
  if (!beside.empty() && fs::exists(beside / ".env", ignored)) fs::current_path(beside, ignored);
}

// A service has no console: its log goes to a file even when LOG_FILE is empty.
void useLogFile(const Config& config, Logger& logger, bool asService) {
  std::string file = config.LogFile;
  // A relative path, so the file lands under the folder that "service run" has moved into.
  if (file.empty() && asService) file = "logs/store-server.log";
  // Without a file the logger keeps the sink it has.
  if (file.empty()) return;
  // The size is widened before multiplying, so 10 MB becomes 10485760 bytes without overflowing a
  // smaller type. The number of kept files is capped at 1000 before it is narrowed to int.
  auto log = LogFile::open(platform::pathFromUtf8(file),
                           static_cast<std::uint64_t>(config.LogMaxMB) * 1024 * 1024,
                           static_cast<int>(std::min<std::int64_t>(config.LogKeep, 1000)));
  // The next line dereferences the result, so this relies on fatal not returning. The same holds
  // for the fatal calls in serve and main.
  if (!log) logger.fatal("failed to open the log file", {{"error", log.error().message}});
  // The sink holds its own copy of the handle, which keeps the log open after this function
  // returns.
  logger.setSink([log = *log](std::string_view line) { log->write(line); });
}

// Loads the settings, redirects the log, builds the App, binds and then serves until stopped. The
// log file is set up right after loading, so that later failures, a lacking JWT_SECRET included,
// are written there and not only to a console a service does not have.
int serve(const Clock& clock, Logger& logger, bool asService) {
  auto config = loadConfig(".env", processEnvironment);
  if (!config) logger.fatal("failed to load config", {{"error", config.error().message}});
  useLogFile(*config, logger, asService);
  if (config->JWTSecret.empty()) {
    logger.fatal("failed to load config", {{"error", "JWT_SECRET is not set"}});
  }

  auto created = App::create(*config, logger, clock);
  if (auto* failure = std::get_if<StartupFailure>(&created)) {
    logger.fatal(failure->message, {{"error", failure->error}});
  }
  // The variant still owns the App, which is destroyed when this function returns, after
  // serveUntilStopped has finished with it.
  auto& app = *std::get<std::unique_ptr<App>>(created);

  logger.info("Starting local server", {{"port", config->ServerPort},
                                        {"type", config->ServerType},
                                        {"supermarket_id", config->SupermarketID}});
  // Binding is a step of its own, so a port already in use is reported before serving begins.
  if (Status bound = app.bind(); !bound) {
    logger.fatal("server failed", {{"error", bound.error().message}});
  }
  return serveUntilStopped(app, logger);
}

// Handles "service ACTION", with the action in args[2]. The number of arguments must match
// exactly, otherwise the usage is printed and the status is 2; failed actions return 1.
int service(const std::vector<std::string>& args, const Clock& clock, Logger& logger) {
  const std::string action = args.size() > 2 ? args[2] : "";
  // The form the service itself is started with: args[3] is the folder to work in.
  if (action == "run" && args.size() == 4) {
    std::error_code failed;
    // Windows does not start a service in the store's folder, and .env, the log and a relative
    // DB_PATH are looked up from the current one. The change must therefore come before serve
    // loads anything.
    fs::current_path(platform::pathFromUtf8(args[3]), failed);
    if (failed) {
      std::fprintf(stderr, "service: cannot work in %s: %s\n", args[3].c_str(),
                   failed.message().c_str());
      return 1;
    }
    // Two outcomes are kept apart: an error means the service could not be run, while a value is
    // the exit status that serve returned.
    auto ran = platform::runService(kServiceName, [&] { return serve(clock, logger, true); });
    if (!ran) {
      std::fprintf(stderr, "service: %s\n", ran.error().message.c_str());
      return 1;
    }
    return *ran;
  }
  if (action == "install" && args.size() == 3) {
    // The folder from which the install command is given becomes the service's folder, so it must
    // be the one that holds the store's .env.
    const fs::path folder = fs::current_path();
    Status installed = platform::installService(
        kServiceName, "Store server",
        "The co-operative store's server of this branch: the tills' API, the back-office "
        "dashboard, the database and its backups, and the push of sales to the society's "
        "central server. Works in " + platform::utf8(folder) + ".",
        folder);
    if (!installed) {
      std::fprintf(stderr, "service install: %s\n", installed.error().message.c_str());
      return 1;
    }
    std::printf("Installed the service %s; it starts with Windows and works in %s.\n"
                "Start it now with: sc start %s\n",
                kServiceName, platform::utf8(folder).c_str(), kServiceName);
    return 0;
  }
  if (action == "uninstall" && args.size() == 3) {
    if (Status removed = platform::uninstallService(kServiceName); !removed) {
      std::fprintf(stderr, "service uninstall: %s\n", removed.error().message.c_str());
      return 1;
    }
    std::printf("Removed the service %s.\n", kServiceName);
    return 0;
  }
  std::fprintf(stderr, kUsage, args[0].c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepareConsole();
  const std::vector<std::string> args = platform::arguments(argc, argv);
  SystemClock clock;
  Logger logger(clock);

  const std::string command = args.size() > 1 ? args[1] : "";
  // Comes before settleWorkingFolder: "install" records the current folder and "run" brings its
  // own, so neither may be moved beside the program.
  if (command == "service") return service(args, clock, logger);
  settleWorkingFolder();
  if (command == "init") return runInit(clock, logger);
  if (command == "whatsapp-account") {
    // Skips the program and the command. A command that is not empty proves there are at least two
    // arguments, so begin() + 2 is within range.
    return runWhatsAppAccount(std::vector<std::string>(args.begin() + 2, args.end()), clock,
                              logger);
  }
  if (command == "load-reference") {
    return runLoadReference(std::vector<std::string>(args.begin() + 2, args.end()), clock, logger);
  }
  if (command == "passwd") {
    return runPasswd(std::vector<std::string>(args.begin() + 2, args.end()), clock, logger);
  }
  // Checked before any settings are loaded, so a mistyped command or "check extra" gets the usage
  // and status 2 without opening a log file or database.
  const bool knownCommand = command.empty() || (command == "check" && args.size() == 2) ||
                            (command == "backup" && args.size() <= 3);
  if (!knownCommand) {
    std::fprintf(stderr, kUsage, args[0].c_str());
    return 2;
  }
  if (command.empty()) return serve(clock, logger, false);

  auto config = loadConfig(".env", processEnvironment);
  if (!config) logger.fatal("failed to load config", {{"error", config.error().message}});
  // LOG_FILE applies to backup and check too; when it is empty they keep logging as before, since
  // this is no service.
  useLogFile(*config, logger, false);
  // The empty string stands for "no FILE" and sends runBackup to BACKUP_DIR.
  if (command == "backup") return runBackup(*config, args.size() == 3 ? args[2] : "", clock, logger);
  return runCheck(*config, logger);
}
