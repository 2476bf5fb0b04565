#pragma once
// What a handler answers: a status, a body and its headers.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace store::http {

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  // Byte ranges are honoured for dashboard files only.
  bool allowRanges = false;
};

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

// An object assembled from named values (keys in ascending byte order).
Reply jsonReply(int status, const json& body);
// A fixed record (keys in the order the record lists them).
Reply jsonReply(int status, const ordered_json& body);
Reply emptyReply(int status);
Reply redirectReply(int status, std::string location);

// {"error": message, "code": code} and, when given, "details".
Reply errorReply(int status, std::string_view message, std::string_view code);
Reply errorReply(int status, std::string_view message, std::string_view code, const json& details);

// The common refusals.
Reply invalidRequest(std::string_view message = "Invalid request body");
Reply notFound(std::string_view message);
Reply dbError(std::string_view message);
Reply txBeginError();
Reply txCommitError();

}  // namespace store::http
