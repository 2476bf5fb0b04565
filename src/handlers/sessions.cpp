#include "handlers/handler.h"

namespace store {

http::Reply Handler::POSSessionOpen(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

http::Reply Handler::POSSessionClose(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

}  // namespace store
