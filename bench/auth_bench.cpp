// Staff access figures:
//  1. bcrypt at cost 10 alone (Google Benchmark, one and two threads): the ceiling of sign-in;
//     and the check of one bearer token.
//  2. Sign-in requests per second through the real server in process, with 1, 2 and 4
//     keep-alive clients sending the right password.
//  3. wrk against the HTTP engine: GET /health, and an authenticated GET that touches no
//     database (a probe route behind the real staff authentication, since every API route of
//     the table reads the database), as a ratio. For reference also the real table's
//     GET /api/v1/locations and GET /api/v1/staff with a manager token.
//
//   auth_bench [--benchmark_filter=...] [--seconds=N] [--connections=N]
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "auth/jwt.h"
#include "auth/middleware.h"
#include "core/password.h"
#include "http/server.h"
#include "support/test_server.h"

using namespace store;

namespace {

int gSeconds = 5;
int gConnections = 16;

void BM_HashPassword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(HashPassword("correct horse battery"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(2)->UseRealTime();

void BM_CheckPassword(benchmark::State& state) {
  static const std::string hash = HashPassword("correct horse battery").value();
  for (auto _ : state) benchmark::DoNotOptimize(CheckPassword("correct horse battery", hash));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckPassword)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(2)->UseRealTime();

void BM_VerifyToken(benchmark::State& state) {
  const TimePoint now = store::testing::defaultStartTime();
  const std::string token =
      auth::GenerateToken("9b2f7c1e-0000-4000-8000-000000000001", "sm-1", "supermarket_manager",
                          "a-secret-of-some-length", now)
          .value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(auth::verifyToken(token, "a-secret-of-some-length", now));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyToken)->Unit(benchmark::kMicrosecond);

void signInThroughput() {
  store::testing::TestServer server;
  const std::string password = "bench-password";
  server.createUser("bench", "supermarket_manager", password);
  const std::string body = json{{"username", "bench"}, {"password", password}}.dump();

  std::printf("\nSign-in (POST /api/v1/auth/login, right password), %d s per run\n", gSeconds);
  for (int clients : {1, 2, 4}) {
    std::atomic<long> ok{0}, other{0};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(gSeconds);
    auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&] {
        httplib::Client client("127.0.0.1", server.port());
        client.set_keep_alive(true);
        // Otherwise each body, written after its headers, waits for the delayed acknowledgement.
        client.set_tcp_nodelay(true);
        client.set_read_timeout(30, 0);
        while (std::chrono::steady_clock::now() < until) {
          auto reply = client.Post("/api/v1/auth/login", body, "application/json");
          (reply && reply->status == 200 ? ok : other)++;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("  %d client(s): %7.1f sign-ins/s (%ld ok, %ld other)\n", clients,
                static_cast<double>(ok) / elapsed, ok.load(), other.load());
  }
}

// Requests per second that wrk reports, or -1.
double wrk(int port, const std::string& path, const std::string& token) {
  std::string command = "wrk -t2 -c" + std::to_string(gConnections) + " -d" +
                        std::to_string(gSeconds) + "s --latency";
  if (!token.empty()) command += " -H 'Authorization: Bearer " + token + "'";
  command += " http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double rate = -1;
  std::string p50, p99, statuses;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    double value = 0;
    char latency[32];
    if (std::sscanf(line, " Requests/sec: %lf", &value) == 1) rate = value;
    if (std::sscanf(line, " 50%% %31s", latency) == 1) p50 = latency;
    if (std::sscanf(line, " 99%% %31s", latency) == 1) p99 = latency;
    if (std::strstr(line, "Non-2xx") != nullptr) statuses = line;
  }
  ::pclose(pipe);
  std::printf("  GET %-22s %9.0f req/s  p50 %s  p99 %s%s%s", path.c_str(), rate, p50.c_str(),
              p99.c_str(), statuses.empty() ? "" : "  ",
              statuses.empty() ? "\n" : statuses.c_str());
  return rate;
}

void authenticatedGetRatio() {
  std::printf("\nwrk, 2 threads, %d keep-alive connections, %d s per run\n", gConnections,
              gSeconds);

  // The HTTP engine with its global middleware, /health, and one authenticated route that
  // does no database work. Log lines are formatted as usual and then discarded.
  store::testing::TestServer server;
  Logger quiet(server.clock, [](std::string_view) {});
  http::Router router;
  router.root().get("/health",
                    [&server](http::Context& c) { return server.app().handler().Health(c); });
  http::Router::Group staff = router.root().group(
      "/api/v1",
      {auth::AuthMiddleware(server.config().JWTSecret, server.clock, auth::Audience::Staff)});
  staff.get("/probe", [](http::Context& c) {
    return http::jsonReply(200, json{{"user_id", *c.userId}, {"role", c.role}});
  });
  http::Server engine(
      router, [](http::Context&) { return http::errorReply(404, "Not found", ""); }, quiet,
      server.clock);
  if (!engine.bind("127.0.0.1", 0)) {
    std::printf("cannot bind the probe server\n");
    return;
  }
  std::thread serving([&] { (void)engine.serve(); });
  while (!engine.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::string id = server.createUser("bench", "supermarket_manager");
  std::string token = server.tokenFor(id, "supermarket_manager");
  std::printf(" engine only (request log discarded):\n");
  double health = wrk(engine.port(), "/health", "");
  double probe = wrk(engine.port(), "/api/v1/probe", token);
  if (health > 0 && probe > 0) {
    std::printf("  authenticated GET without database / health = %.2f\n", probe / health);
  }
  engine.stop();
  serving.join();

  std::printf(" the real route table (request log kept in memory):\n");
  double realHealth = wrk(server.port(), "/health", "");
  double locations = wrk(server.port(), "/api/v1/locations", token);
  double staffList = wrk(server.port(), "/api/v1/staff", token);
  if (realHealth > 0 && locations > 0 && staffList > 0) {
    std::printf("  /api/v1/locations / health = %.2f, /api/v1/staff / health = %.2f\n",
                locations / realHealth, staffList / realHealth);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      gSeconds = std::atoi(argv[i] + 10);
    } else if (std::strncmp(argv[i], "--connections=", 14) == 0) {
      gConnections = std::atoi(argv[i] + 14);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  std::printf("bcrypt cost 10 alone, %u hardware threads\n", std::thread::hardware_concurrency());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  signInThroughput();
  authenticatedGetRatio();
  return 0;
}
