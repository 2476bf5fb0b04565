// The store server: `store-server` serves; `store-server init` prepares a local store;
// `store-server whatsapp-account --phone-number-id <id>` stores its WhatsApp account;
// `store-server load-reference FILE` loads the rows that come from the society;
// `store-server passwd <username>` sets a staff member's password from standard input;
// `store-server backup [FILE]` copies the live database; `store-server check` checks it.
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/init.h"
#include "app/passwd.h"
#include "app/reference_data.h"
#include "app/whatsapp_account.h"
#include "app/maintenance.h"

using namespace store;

int main(int argc, char** argv) {
  SystemClock clock;
  Logger logger(clock);

  if (argc > 1 && std::string(argv[1]) == "init") return runInit(clock, logger);
  if (argc > 1 && std::string(argv[1]) == "whatsapp-account") {
    return runWhatsAppAccount(std::vector<std::string>(argv + 2, argv + argc), clock, logger);
  }
  if (argc > 1 && std::string(argv[1]) == "load-reference") {
    return runLoadReference(std::vector<std::string>(argv + 2, argv + argc), clock, logger);
  }
  if (argc > 1 && std::string(argv[1]) == "passwd") {
    return runPasswd(std::vector<std::string>(argv + 2, argv + argc), clock, logger);
  }
  const std::string command = argc > 1 ? argv[1] : "";
  const bool knownCommand = command.empty() || (command == "check" && argc == 2) ||
                            (command == "backup" && argc <= 3);
  if (!knownCommand) {
    std::fprintf(stderr,
                 "usage: %s [init | whatsapp-account --phone-number-id <id> | passwd <username> | "
                 "load-reference FILE | backup [FILE] | check]\n",
                 argv[0]);
    return 2;
  }

  auto config = loadConfig(".env", processEnvironment);
  if (!config) logger.fatal("failed to load config", {{"error", config.error().message}});
  if (command == "backup") return runBackup(*config, argc == 3 ? argv[2] : "", clock, logger);
  if (command == "check") return runCheck(*config, logger);
  if (config->JWTSecret.empty()) {
    logger.fatal("failed to load config", {{"error", "JWT_SECRET is not set"}});
  }

  auto created = App::create(*config, logger, clock);
  if (auto* failure = std::get_if<StartupFailure>(&created)) {
    logger.fatal(failure->message, {{"error", failure->error}});
  }
  auto& app = *std::get<std::unique_ptr<App>>(created);

  logger.info("Starting local server", {{"port", config->ServerPort},
                                        {"type", config->ServerType},
                                        {"supermarket_id", config->SupermarketID}});
  Status served = app.bind();
  if (served) served = app.serve();
  logger.fatal("server failed", {{"error", served ? std::string("http server stopped")
                                                  : served.error().message}});
}
