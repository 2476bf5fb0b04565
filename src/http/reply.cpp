/*
 * Builds the replies that handlers return. The named refusals go through errorReply(), which fills
 * an ordered object so that "error" is written before "code", and jsonReply() turns it into text.
 */
#include "http/reply.h"

namespace store::http {

Reply jsonReply(int status, const json& body) {
  return Reply{status, toJsonText(body), kJsonContentType, {}, false};
}

Reply jsonReply(int status, const ordered_json& body) {
  return Reply{status, toJsonText(body), kJsonContentType, {}, false};
}

// With body and content type both empty, the server sets neither on the response.
Reply emptyReply(int status) { return Reply{status, {}, {}, {}, false}; }

Reply redirectReply(int status, std::string location) {
  Reply reply{status, {}, {}, {}, false};
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

Reply errorReply(int status, std::string_view message, std::string_view code) {
  ordered_json body = ordered_json::object();
  body["error"] = message;
  body["code"] = code;
  return jsonReply(status, body);
}

Reply errorReply(int status, std::string_view message, std::string_view code,
                 const json& details) {
  ordered_json body = ordered_json::object();
  body["error"] = message;
  body["code"] = code;
  // Written out and parsed again to get from json to ordered_json; the keys keep the order dump()
  // gave them.
  body["details"] = ordered_json::parse(details.dump());
  return jsonReply(status, body);
}

Reply invalidRequest(std::string_view message) {
  return errorReply(400, message, "INVALID_REQUEST");
}
Reply notFound(std::string_view message) { return errorReply(404, message, "NOT_FOUND"); }
Reply dbError(std::string_view message) { return errorReply(500, message, "DB_ERROR"); }
// Shares its code with txCommitError(), so only the message tells a failed begin from a failed
// commit.
Reply txBeginError() { return errorReply(500, "Failed to start transaction", "TX_ERROR"); }
Reply txCommitError() { return errorReply(500, "Commit failed", "TX_ERROR"); }

}  // namespace store::http
