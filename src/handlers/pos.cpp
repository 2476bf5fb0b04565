#include "handlers/handler.h"

namespace store {

http::Reply Handler::POSScan(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

http::Reply Handler::POSTransaction(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

http::Reply Handler::POSVoidTransaction(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

}  // namespace store
