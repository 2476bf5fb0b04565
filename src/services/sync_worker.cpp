#include "services/sync_worker.h"

#include <curl/curl.h>

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/json.h"
#include "core/metrics.h"

namespace store {
namespace {

constexpr std::string_view kIngestPath = "/api/v1/sync/ingest";
constexpr int kMaxRedirects = 10;

// A row is given up when its refusals and bad contents reach this count; an unreachable
// central server never makes a row give up.
constexpr const char* kSelectPending =
    "SELECT id, table_name, record_id, operation, COALESCE(payload, '{}'), supermarket_id, "
    "attempts, COALESCE(source_location_id, ''), COALESCE(source_server_type, '') "
    "FROM sync_queue WHERE synced_at IS NULL AND data_errors < 10 ORDER BY id LIMIT 100";
// The rows of a pass that the central server accepted, given as a JSON array of ids.
constexpr const char* kMarkSynced =
    "UPDATE sync_queue SET synced_at = datetime('now') "
    "WHERE id IN (SELECT value FROM json_each(?))";
// Accepted rows are marked together, in one commit, at the end of a pass or once the oldest of
// them has waited this long: a commit per row costs a sync to disk each, which the tills' sales
// wait behind, and a busy day's queue would then drain only at night. A row accepted but not yet
// marked when the process ends is pushed again, as after a failed mark.
constexpr auto kMarkAtLeastEvery = std::chrono::seconds(1);
constexpr const char* kMarkFailed =
    "UPDATE sync_queue SET attempts = attempts + 1, data_errors = data_errors + ?, "
    "last_attempt_at = datetime('now'), error_message = ?, last_error_type = ? WHERE id = ?";

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The standard reason phrase of a refusal's status; empty when it has none.
std::string_view reasonPhrase(long status) {
  static const std::unordered_map<long, std::string_view> phrases = {
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto found = phrases.find(status);
  return found == phrases.end() ? std::string_view() : found->second;
}

// Refusals that say the central server is busy or out of reach rather than that the row is bad.
bool connectivityStatus(long status) {
  return status == 408 || status == 429 || status == 502 || status == 503 || status == 504;
}

// Everything the transport reports is connectivity, except an address that cannot be used.
bool connectivityCode(CURLcode code) {
  return code != CURLE_URL_MALFORMAT && code != CURLE_UNSUPPORTED_PROTOCOL;
}

// A header value with a line break would let a row's text add headers of its own.
bool validHeaderValue(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

std::string jsonString(const std::string& text) { return toJsonText(json(text)); }

}  // namespace

// One easy handle inside a multi handle, so that Stop can wake a push that waits on the
// network. Used by one pass at a time; connections are kept for the next row.
class SyncHttpClient {
 public:
  struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string error;
    bool abandoned = false;
  };

  explicit SyncHttpClient(std::chrono::milliseconds timeout) {
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &discard);
    // The central server's certificate is always checked; there is no setting to turn it off.
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  }
  ~SyncHttpClient() {
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
  }
  SyncHttpClient(const SyncHttpClient&) = delete;
  SyncHttpClient& operator=(const SyncHttpClient&) = delete;

  // Safe from any thread: makes a waiting push look at the stop flag.
  void wakeup() { curl_multi_wakeup(multi_); }

  // `apiKey`, when not empty, goes as a bearer credential.
  Reply post(const std::string& url, const std::string& supermarketId, const std::string& apiKey,
             const std::string& body, const std::atomic<bool>& stop) {
    Reply reply;
    // curl drops a header written "Name:" with nothing after it; "Name;" sends it empty.
    std::string idHeader = supermarketId.empty() ? std::string("X-Supermarket-ID;")
                                                 : "X-Supermarket-ID: " + supermarketId;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, idHeader.c_str());
    headers = curl_slist_append(headers, "Expect:");  // no wait for "100 Continue"
    if (!apiKey.empty()) {
      std::string authorization = "Authorization: Bearer " + apiKey;
      headers = curl_slist_append(headers, authorization.c_str());
    }

    errorBuffer_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data());

    bool done = false;
    curl_multi_add_handle(multi_, easy_);
    while (!done) {
      int running = 0;
      CURLMcode multiCode = curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          reply.code = message->data.result;
          done = true;
        }
      }
      if (done) break;
      if (multiCode != CURLM_OK || running == 0) {
        reply.code = CURLE_FAILED_INIT;
        reply.error = curl_multi_strerror(multiCode);
        break;
      }
      if (stop.load()) {
        reply.abandoned = true;
        break;
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, nullptr);
    curl_slist_free_all(headers);

    if (done && reply.code == CURLE_OK) {
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &reply.status);
    } else if (done) {
      reply.error = errorBuffer_[0] != '\0' ? std::string(errorBuffer_)
                                            : std::string(curl_easy_strerror(reply.code));
    }
    return reply;
  }

 private:
  static std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
  }

  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

struct SyncWorker::Item {
  std::int64_t id = 0;
  std::string tableName;
  std::string recordId;
  std::string operation;
  std::string payload;
  std::string supermarketId;
  std::int64_t attempts = 0;
  std::string sourceLocationId;
  std::string sourceServerType;
};

struct SyncWorker::Outcome {
  enum class Kind { Accepted, DataError, Connectivity, Abandoned };
  Kind kind = Kind::Accepted;
  std::string error;

  static Outcome failure(bool connectivity, std::string error) {
    return {connectivity ? Kind::Connectivity : Kind::DataError, std::move(error)};
  }
};

SyncWorker::SyncWorker(db::Database& database, const Config& config, Logger& logger,
                       const Clock& clock)
    : SyncWorker(database, config, logger, clock, SyncWorkerOptions{}) {}

SyncWorker::SyncWorker(db::Database& database, const Config& config, Logger& logger, const Clock&,
                       SyncWorkerOptions options)
    : database_(database), config_(config), logger_(logger), options_(options) {
  initCurlOnce();
  client_ = std::make_unique<SyncHttpClient>(options_.requestTimeout);
}

SyncWorker::~SyncWorker() { Stop(); }

void SyncWorker::Start() {
  std::lock_guard lock(stateMutex_);
  if (thread_.joinable() || finishing_.load()) return;
  thread_ = std::thread([this] { run(); });
}

void SyncWorker::Stop(std::chrono::steady_clock::time_point finishBy) {
  std::call_once(stopOnce_, [this, finishBy] {
    const bool waitable = thread_.joinable() && thread_.get_id() != std::this_thread::get_id();
    {
      std::unique_lock lock(stateMutex_);
      finishing_ = true;
      wake_.notify_all();
      if (waitable) wake_.wait_until(lock, finishBy, [this] { return finished_; });
      stopping_ = true;
    }
    wake_.notify_all();
    client_->wakeup();
    if (waitable) thread_.join();
  });
}

SyncPassReport SyncWorker::runOnce() {
  std::lock_guard pass(passMutex_);
  return processBatch();
}

void SyncWorker::run() {
  // A fixed schedule: a pass that outlasts the period is followed at once by the one tick that
  // waited for it; the ticks missed meanwhile are dropped.
  using Steady = std::chrono::steady_clock;
  auto nextTick = Steady::now() + options_.period;
  runOnce();
  std::unique_lock lock(stateMutex_);
  while (!wake_.wait_until(lock, nextTick, [this] { return finishing_.load(); })) {
    lock.unlock();
    runOnce();
    lock.lock();
    auto now = Steady::now();
    nextTick += options_.period;
    while (nextTick + options_.period <= now) nextTick += options_.period;
  }
  lock.unlock();
  logger_.info("Sync worker stopped");
  lock.lock();
  finished_ = true;
  wake_.notify_all();
}

SyncPassReport SyncWorker::processBatch() {
  SyncPassReport report;
  if (config_.CentralURL.empty() || finishing_.load()) return report;

  auto rows = database_.query(kSelectPending);
  if (!rows) {
    logger_.error("failed to fetch sync queue items", {{"error", rows.error().message}});
    return report;
  }
  report.read = rows->size();
  if (rows->empty()) return report;
  logger_.info("Processing sync batch", {{"count", rows->size()}});

  std::vector<std::int64_t> accepted;
  std::chrono::steady_clock::time_point firstAccepted;
  auto markAccepted = [&] {
    if (accepted.empty()) return;
    json ids = accepted;
    (void)database_.exec(kMarkSynced, {ids.dump()});
    accepted.clear();
  };
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const db::Row& row = (*rows)[i];
    Item item{row.integer(0), row.text(1),    row.text(2), row.text(3), row.text(4),
              row.text(5),    row.integer(6), row.text(7), row.text(8)};
    Outcome outcome = finishing_.load() ? Outcome{Outcome::Kind::Abandoned, {}} : syncItem(item);
    if (outcome.kind == Outcome::Kind::Abandoned) {
      report.left = rows->size() - i;
      break;
    }
    if (outcome.kind == Outcome::Kind::Accepted) {
      metrics::registry().pushes[static_cast<std::size_t>(metrics::PushOutcome::Accepted)].add();
      if (accepted.empty()) firstAccepted = std::chrono::steady_clock::now();
      accepted.push_back(item.id);
      ++report.accepted;
      if (std::chrono::steady_clock::now() - firstAccepted >= kMarkAtLeastEvery) markAccepted();
      continue;
    }

    bool connectivity = outcome.kind == Outcome::Kind::Connectivity;
    metrics::registry()
        .pushes[static_cast<std::size_t>(connectivity ? metrics::PushOutcome::Unreachable
                                                      : metrics::PushOutcome::Refused)]
        .add();
    logger_.warn("sync failed for item", {{"queue_id", item.id},
                                          {"table", item.tableName},
                                          {"record_id", item.recordId},
                                          {"error", outcome.error}});
    (void)database_.exec(kMarkFailed, {connectivity ? 0 : 1, outcome.error,
                                       connectivity ? "connectivity" : "data_error", item.id});
    ++report.failed;
    if (connectivity) {
      // The next rows would meet the same unreachable server; they wait for the next pass.
      report.left = rows->size() - i - 1;
      if (report.left > 0) {
        logger_.info("Sync batch ended at a connectivity failure", {{"remaining", report.left}});
      }
      break;
    }
  }
  markAccepted();
  return report;
}

SyncWorker::Outcome SyncWorker::syncItem(const Item& item) {
  if (!json::accept(item.payload)) {
    std::string reason = "invalid JSON";
    try {
      json ignored = json::parse(item.payload);
    } catch (const json::exception& error) {
      reason = error.what();
    }
    return Outcome::failure(false, "invalid payload: " + reason);
  }
  if (!validHeaderValue(item.supermarketId)) {
    return Outcome::failure(false, "invalid X-Supermarket-ID header value");
  }
  if (!validHeaderValue(config_.CentralAPIKey)) {
    return Outcome::failure(false, "invalid CENTRAL_API_KEY value");
  }

  std::string url = config_.CentralURL + std::string(kIngestPath);
  CURLU* parsed = curl_url();
  CURLUcode parsedCode = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (parsedCode != CURLUE_OK) {
    return Outcome::failure(
        false, std::string("malformed central address: ") + curl_url_strerror(parsedCode));
  }

  // Keys in alphabetical order; the stored payload is embedded as it is.
  std::string body;
  body.reserve(item.payload.size() + 256);
  body += "{\"operation\":" + jsonString(item.operation);
  body += ",\"payload\":" + item.payload;
  body += ",\"record_id\":" + jsonString(item.recordId);
  body += ",\"source_location_id\":" + jsonString(item.sourceLocationId);
  body += ",\"source_server_type\":" + jsonString(item.sourceServerType);
  body += ",\"supermarket_id\":" + jsonString(item.supermarketId);
  body += ",\"table_name\":" + jsonString(item.tableName);
  body += "}";

  SyncHttpClient::Reply reply = client_->post(url, item.supermarketId, config_.CentralAPIKey, body, stopping_);
  if (reply.abandoned) return {Outcome::Kind::Abandoned, {}};
  if (reply.code != CURLE_OK) return Outcome::failure(connectivityCode(reply.code), reply.error);
  if (reply.status < 400) return {Outcome::Kind::Accepted, {}};
  return Outcome::failure(connectivityStatus(reply.status),
                          std::string(reasonPhrase(reply.status)));
}

}  // namespace store
