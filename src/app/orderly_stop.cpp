#include "app/orderly_stop.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/platform.h"

namespace store {
namespace {

using Steady = std::chrono::steady_clock;
// After the grace, long reports are interrupted and given this much more to answer.
constexpr auto kInterruptGrace = std::chrono::seconds(2);

struct StopState {
  std::mutex mutex;
  std::condition_variable changed;
  bool served = false;   // serve() has returned
  bool stopped = false;  // the orderly stop is complete
  int status = 0;
};

}  // namespace

int serveUntilStopped(App& app, Logger& logger) {
  StopState state;
  platform::watchStopRequests([&app, &logger, &state] {
    const auto started = Steady::now();
    const auto deadline = started + App::kStopGrace;
    logger.info("Stopping server", {{"grace_seconds", App::kStopGrace.count()}});
    app.beginStop();
    app.stopWorkers(deadline);
    std::unique_lock lock(state.mutex);
    if (!state.changed.wait_until(lock, deadline, [&] { return state.served; })) {
      // Long reports only read: cutting them short loses nothing.
      app.database().interruptReads();
      if (!state.changed.wait_for(lock, kInterruptGrace, [&] { return state.served; })) {
        // Anything unanswered was never acknowledged, and SQLite rolls back its open work.
        logger.error("requests still in progress at the end of the grace: ending without them",
                     {{"grace_seconds", App::kStopGrace.count()}});
        std::_Exit(1);
      }
    }
    lock.unlock();
    Status truncated = app.database().truncateLog();
    if (!truncated) logger.warn("final checkpoint failed", {{"error", truncated.error().message}});
    logger.info("Server stopped", {{"duration", seconds(Steady::now() - started)}});
    platform::stopFinished();
    lock.lock();
    state.stopped = true;
    state.changed.notify_all();
  });

  Status served = app.serve();
  std::unique_lock lock(state.mutex);
  state.served = true;
  state.changed.notify_all();
  if (!app.stopping()) {
    lock.unlock();
    logger.fatal("server failed", {{"error", served ? std::string("http server stopped")
                                                    : served.error().message}});
  }
  state.changed.wait(lock, [&] { return state.stopped; });
  return 0;
}

}  // namespace store
