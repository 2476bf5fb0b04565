#pragma once
// The real server in process for a benchmark: the bench store's settings, the project's
// migrations applied, serving on a free loopback port once `serve()` is called and until the
// object ends.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "app/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/settings.h"
#include "bench_support.h"

namespace bench {

inline constexpr const char* kBenchStore = "sm-bench";
inline constexpr const char* kBenchLocation = "loc-bench";

inline store::Config benchConfig(const std::string& databasePath) {
  store::Config config;
  config.ServerPort = "0";
  config.JWTSecret = "bench-secret-of-the-bench-store";
  config.SupermarketID = kBenchStore;
  config.LocationID = kBenchLocation;
  config.ServerType = "branch";
  config.CentralURL = "";
  config.BackupDir = "";
  config.DBPath = databasePath;
  return config;
}

class ServedApp {
 public:
  ServedApp(const store::Config& config, store::Logger& logger, const store::Clock& clock) {
    auto made =
        store::App::create(config, logger, clock, std::string(STORE_SOURCE_DIR) + "/migrations");
    if (auto* failure = std::get_if<store::StartupFailure>(&made)) {
      die(failure->message + ": " + failure->error);
    }
    app_ = std::move(std::get<std::unique_ptr<store::App>>(made));
  }
  ~ServedApp() { stop(); }
  ServedApp(const ServedApp&) = delete;
  ServedApp& operator=(const ServedApp&) = delete;

  store::App& operator*() { return *app_; }
  store::App* operator->() { return app_.get(); }

  // Starts serving on 127.0.0.1; returns the port.
  int serve() {
    if (auto bound = app_->bind("127.0.0.1"); !bound) die("bind: " + bound.error().message);
    serving_ = std::thread([this] { (void)app_->serve(); });
    while (!app_->server().running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return app_->port();
  }

  void stop() {
    if (serving_.joinable()) {
      app_->stop();
      serving_.join();
    }
  }

 private:
  std::unique_ptr<store::App> app_;
  std::thread serving_;
};

}  // namespace bench
