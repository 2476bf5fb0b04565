#pragma once
// Replies checked against the API description: the operation of the method and path, the
// status among its replies and the body against that reply's schema (valijson).
#include <string>
#include <vector>

#include "core/json.h"

namespace store::testing {

// The description the program serves, parsed once.
const json& openapiDescription();

// "/api/v1/items/{id}" for "/api/v1/items/abc?x=1": the described path that the request path
// reaches (a literal segment wins over a parameter), or empty when none does.
std::string describedPath(const std::string& target);

struct ReplyCheck {
  bool described = false;  // the description has the operation; otherwise nothing was checked
  std::vector<std::string> problems;
};

// Checks one reply and counts it when the operation is described.
ReplyCheck checkReply(const std::string& method, const std::string& target, int status,
                      const std::string& body);

// Replies checked so far in this process.
long checkedReplies();

}  // namespace store::testing
