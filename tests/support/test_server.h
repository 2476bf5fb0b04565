#pragma once
// The real server, in process, on a free loopback port with a temporary database, the
// project's migrations and a clock the test moves.
#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/settings.h"

namespace store::testing {

// The reply to a request body that fails validation.
inline const char* const kInvalidBody = R"({"error":"Invalid request body","code":"INVALID_REQUEST"})";

// 2025-03-04 10:00:00 UTC.
TimePoint defaultStartTime();

struct Response {
  int status = 0;  // 0 when the request failed at the transport
  std::string body;
  httplib::Headers headers;
  json body_json() const;
  std::string header(const std::string& name) const;
};

// Settings of a test store: a fixed secret, store and location ids, the push switched off.
Config testConfig();

class TestServer {
 public:
  explicit TestServer(Config config = testConfig(), std::string migrationsFolder = "");
  ~TestServer();

  ManualClock clock{defaultStartTime()};
  const Config& config() const { return config_; }
  int port() const { return app_->port(); }
  App& app() { return *app_; }
  db::Database& db() { return app_->database(); }
  const std::filesystem::path& directory() const { return directory_; }

  Response get(const std::string& path, const std::string& token = "");
  Response post(const std::string& path, const json& body, const std::string& token = "");
  Response put(const std::string& path, const json& body, const std::string& token = "");
  Response patch(const std::string& path, const json& body, const std::string& token = "");
  Response request(const std::string& method, const std::string& path, const std::string& body,
                   const httplib::Headers& headers = {});

  // A signed access token for any user id and role (no user row needed).
  std::string tokenFor(const std::string& userId, const std::string& role);
  // Inserts an active users row and returns its id.
  std::string createUser(const std::string& username, const std::string& role,
                         const std::string& password = "secret-password");

  // Rows of a query, rendered as JSON objects.
  json rows(const std::string& sql, const db::Params& params = {});
  // The first column of the first row.
  db::Value scalar(const std::string& sql, const db::Params& params = {});

  // The log lines written so far, parsed.
  std::vector<json> logLines();

 private:
  std::filesystem::path directory_;
  Config config_;
  std::mutex logMutex_;
  std::vector<std::string> logLines_;
  std::unique_ptr<Logger> logger_;
  std::unique_ptr<App> app_;
  std::thread serving_;
};

}  // namespace store::testing
