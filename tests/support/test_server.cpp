#include "support/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "auth/jwt.h"
#include "core/ids.h"
#include "core/password.h"
#include "db/row_json.h"
#include "support/openapi_check.h"
#include "support/temporary_directory.h"

namespace store::testing {

TimePoint defaultStartTime() {
  using namespace std::chrono;
  return TimePoint(sys_days(year(2025) / March / 4) + hours(10));
}

json Response::body_json() const {
  json parsed = json::parse(body, nullptr, false);
  return parsed;
}

std::string Response::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

Config testConfig() {
  Config config;
  config.ServerPort = "0";
  config.JWTSecret = "test-secret-of-the-test-store";
  config.SupermarketID = "sm-test";
  config.LocationID = "loc-main";
  config.ServerType = "branch";
  config.CentralURL = "";
  config.BackupDir = "";
  return config;
}

TestServer::TestServer(Config config, std::string migrationsFolder) : config_(std::move(config)) {
  directory_ = makeTemporaryDirectory("store-test");
  if (config_.DBPath == Config().DBPath) config_.DBPath = (directory_ / "store.db").string();
  if (migrationsFolder.empty()) migrationsFolder = std::string(STORE_SOURCE_DIR) + "/migrations";

  logger_ = std::make_unique<Logger>(clock, [this](std::string_view line) {
    std::lock_guard lock(logMutex_);
    logLines_.emplace_back(line);
  });
  auto made = App::create(config_, *logger_, clock, migrationsFolder);
  if (auto* failure = std::get_if<StartupFailure>(&made)) {
    throw std::runtime_error(failure->message + ": " + failure->error);
  }
  app_ = std::move(std::get<std::unique_ptr<App>>(made));
  if (auto bound = app_->bind("127.0.0.1"); !bound) throw std::runtime_error(bound.error().message);
  serving_ = std::thread([this] { (void)app_->serve(); });
  while (!app_->server().running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  app_->stop();
  if (serving_.joinable()) serving_.join();
  app_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

Response TestServer::request(const std::string& method, const std::string& path,
                             const std::string& body, const httplib::Headers& headers) {
  httplib::Client client("127.0.0.1", port());
  client.set_read_timeout(60, 0);
  httplib::Request request;
  request.method = method;
  request.path = path;
  request.headers = headers;
  request.body = body;
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    request.set_header("Content-Type", "application/json");
  }
  auto result = client.send(request);
  if (!result) return Response{};
  // Every reply the tests receive must be one the API description allows.
  for (const auto& problem : checkReply(method, path, result->status, result->body).problems) {
    ADD_FAILURE() << "reply outside the API description: " << problem;
  }
  return Response{result->status, result->body, result->headers};
}

namespace {
httplib::Headers bearer(const std::string& token) {
  if (token.empty()) return {};
  return {{"Authorization", "Bearer " + token}};
}
}  // namespace

Response TestServer::get(const std::string& path, const std::string& token) {
  return request("GET", path, "", bearer(token));
}
Response TestServer::post(const std::string& path, const json& body, const std::string& token) {
  return request("POST", path, body.dump(), bearer(token));
}
Response TestServer::put(const std::string& path, const json& body, const std::string& token) {
  return request("PUT", path, body.dump(), bearer(token));
}
Response TestServer::patch(const std::string& path, const json& body, const std::string& token) {
  return request("PATCH", path, body.dump(), bearer(token));
}

std::string TestServer::tokenFor(const std::string& userId, const std::string& role) {
  auto token =
      auth::GenerateToken(userId, config_.SupermarketID, role, config_.JWTSecret, clock.now());
  if (!token) throw std::runtime_error("token: " + token.error().message);
  return *token;
}

std::string TestServer::createUser(const std::string& username, const std::string& role,
                                   const std::string& password) {
  std::string id = NewUUID();
  auto hash = HashPassword(password);
  if (!hash) throw std::runtime_error(hash.error().message);
  auto inserted = db().exec(
      "INSERT INTO users (id, supermarket_id, username, password_hash, role, language_preference, "
      "location_id, is_active) VALUES (?, ?, ?, ?, ?, 'ar', ?, 1)",
      {id, config_.SupermarketID, username, *hash, role, config_.LocationID});
  if (!inserted) throw std::runtime_error("create user: " + inserted.error().message);
  return id;
}

json TestServer::rows(const std::string& sql, const db::Params& params) {
  auto result = db().query(sql, params);
  if (!result) throw std::runtime_error(sql + ": " + result.error().message);
  return db::rowsToJson(*result);
}

db::Value TestServer::scalar(const std::string& sql, const db::Params& params) {
  auto result = db().query(sql, params);
  if (!result) throw std::runtime_error(sql + ": " + result.error().message);
  if (result->empty()) return nullptr;
  return (*result)[0][0];
}

std::vector<json> TestServer::logLines() {
  std::lock_guard lock(logMutex_);
  std::vector<json> parsed;
  for (const auto& line : logLines_) parsed.push_back(json::parse(line, nullptr, false));
  return parsed;
}

}  // namespace store::testing
