#include "handlers/handler.h"

namespace store {

http::Reply Handler::ListLocalItems(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

http::Reply Handler::CreateLocalItem(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

http::Reply Handler::UpdateLocalItem(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

}  // namespace store
