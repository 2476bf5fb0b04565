// The store's program as the tests need it and a branch must never have it: the same start-up,
// and, when asked through the environment,
//   STORE_TEST_POWER_CUT=lose-all|some-reached|torn-last[,any-moment]  a disk write cache in
//       front of the database files (tests/support/power_vfs.h); SIGUSR1 cuts the power;
//   STORE_TEST_POWER_SEED=<number>  the seed of what a cut lets reach the disk;
//   STORE_TEST_CLOCK_FILE=<path>  the time comes from a clock another process moves
//       (tests/support/shared_clock.h);
//   STORE_TEST_SYNC_PERIOD_MS=<ms>  the push to the central server runs at this period, for a
//       run whose clock moves faster than the real one.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "support/power_vfs.h"
#include "support/shared_clock.h"

using namespace store;

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// Every thread started later inherits the blocked signal, so only this one receives it.
void cutPowerOnSignal(store::testing::power::Cut cut, bool anyMoment) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, cut, anyMoment] {
    int received = 0;
    while (sigwait(&signals, &received) != 0 || received != SIGUSR1) {
    }
    store::testing::power::cutPower(cut, anyMoment);
  }).detach();
}

}  // namespace

int main() {
  if (const std::string power = environment("STORE_TEST_POWER_CUT"); !power.empty()) {
    const auto comma = power.find(',');
    store::testing::power::Cut cut;
    if (!store::testing::power::parseCut(power.substr(0, comma), cut)) {
      std::fprintf(stderr, "unknown power cut %s\n", power.c_str());
      return 2;
    }
    const std::string seed = environment("STORE_TEST_POWER_SEED");
    store::testing::power::install(seed.empty() ? 1 : std::stoull(seed));
    cutPowerOnSignal(cut, comma != std::string::npos && power.substr(comma + 1) == "any-moment");
  }

  std::unique_ptr<Clock> clock;
  if (const std::string file = environment("STORE_TEST_CLOCK_FILE"); !file.empty()) {
    clock = std::make_unique<store::testing::SharedClock>(file);
  } else {
    clock = std::make_unique<SystemClock>();
  }
  Logger logger(*clock);

  auto config = loadConfig(".env", processEnvironment);
  if (!config) logger.fatal("failed to load config", {{"error", config.error().message}});
  if (config->JWTSecret.empty()) {
    logger.fatal("failed to load config", {{"error", "JWT_SECRET is not set"}});
  }
  SyncWorkerOptions syncOptions;
  if (const std::string period = environment("STORE_TEST_SYNC_PERIOD_MS"); !period.empty()) {
    syncOptions.period = std::chrono::milliseconds(std::stoll(period));
  }
  auto created = App::create(*config, logger, *clock, "migrations", {}, syncOptions);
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
