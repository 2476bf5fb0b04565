#include "support/openapi_check.h"

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "api/openapi_document.h"

namespace store::testing {
namespace {

std::vector<std::string> segmentsOf(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

std::atomic<long> checked{0};

// Written once at the end of every test process, so the suite's log holds the totals.
struct CheckedReport {
  ~CheckedReport() {
    if (checked > 0) {
      std::fprintf(stderr, "openapi: %ld replies validated against the description\n",
                   checked.load());
    }
  }
} report;

// A response object of an operation, following a reference into components/responses.
const json* responseOf(const json& document, const json& operation, int status) {
  const json& responses = operation.at("responses");
  auto it = responses.find(std::to_string(status));
  if (it == responses.end()) return nullptr;
  const json* response = &*it;
  if (response->contains("$ref")) {
    const std::string reference = response->at("$ref").get<std::string>();
    const std::string prefix = "#/components/responses/";
    if (!reference.starts_with(prefix)) return nullptr;
    response = &document.at("components").at("responses").at(reference.substr(prefix.size()));
  }
  return response;
}

class SchemaCache {
 public:
  // Validates under one lock: schemas are built on first use and shared.
  std::vector<std::string> validate(const std::string& key, const json& schema, const json& body) {
    std::lock_guard lock(mutex_);
    auto it = schemas_.find(key);
    if (it == schemas_.end()) {
      // The schema with the document's components beside it, so its references resolve.
      json root = schema;
      root["components"] = openapiDescription().at("components");
      auto parsed = std::make_unique<valijson::Schema>();
      valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
      try {
        parser.populateSchema(valijson::adapters::NlohmannJsonAdapter(root), *parsed);
      } catch (const std::exception& error) {
        return {key + ": the schema does not parse: " + error.what()};
      }
      it = schemas_.emplace(key, std::move(parsed)).first;
    }
    valijson::Validator validator;
    valijson::ValidationResults results;
    std::vector<std::string> problems;
    try {
      if (validator.validate(*it->second, valijson::adapters::NlohmannJsonAdapter(body), &results)) {
        return problems;
      }
    } catch (const std::exception& error) {
      return {key + ": validation failed: " + error.what()};
    }
    valijson::ValidationResults::Error error;
    while (results.popError(error)) {
      std::string where;
      for (const auto& part : error.context) where += part;
      problems.push_back(key + ": " + where + ": " + error.description);
    }
    return problems;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<valijson::Schema>> schemas_;
};

SchemaCache& schemaCache() {
  static SchemaCache cache;
  return cache;
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

const json& openapiDescription() {
  static const json document = json::parse(api::openapiDocument());
  return document;
}

std::string describedPath(const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  const std::vector<std::string> requested = segmentsOf(path);
  std::string best;
  int bestLiterals = -1;
  for (const auto& [described, item] : openapiDescription().at("paths").items()) {
    std::vector<std::string> segments = segmentsOf(described);
    if (segments.size() != requested.size()) continue;
    int literals = 0;
    bool matches = true;
    for (std::size_t i = 0; i < segments.size() && matches; ++i) {
      if (segments[i].starts_with("{")) {
        matches = !requested[i].empty();
      } else {
        matches = segments[i] == requested[i];
        ++literals;
      }
    }
    if (matches && literals > bestLiterals) {
      best = described;
      bestLiterals = literals;
    }
  }
  return best;
}

ReplyCheck checkReply(const std::string& method, const std::string& target, int status,
                      const std::string& body) {
  ReplyCheck check;
  const std::string path = describedPath(target);
  if (path.empty()) return check;
  const json& document = openapiDescription();
  const json& item = document.at("paths").at(path);
  auto operation = item.find(lowerCase(method));
  if (operation == item.end()) return check;
  check.described = true;
  ++checked;

  const std::string name = method + " " + path + " " + std::to_string(status);
  const json* response = responseOf(document, *operation, status);
  if (response == nullptr) {
    check.problems.push_back(name + ": the status is not described; body " + body);
    return check;
  }
  auto content = response->find("content");
  if (content == response->end()) {
    if (!body.empty()) check.problems.push_back(name + ": described without a body, got " + body);
    return check;
  }
  auto media = content->find("application/json");
  // A plain-text reply (the webhook handshake) is any text.
  if (media == content->end() && content->contains("text/plain")) return check;
  if (media == content->end() || !media->contains("schema")) {
    check.problems.push_back(name + ": no JSON schema described");
    return check;
  }
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    check.problems.push_back(name + ": the body is not JSON: " + body);
    return check;
  }
  for (auto& problem : schemaCache().validate(name, media->at("schema"), parsed)) {
    check.problems.push_back(problem + "; body " + body.substr(0, 400));
  }
  return check;
}

long checkedReplies() { return checked; }

}  // namespace store::testing
