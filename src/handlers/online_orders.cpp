#include "handlers/handler.h"

namespace store {

http::Reply Handler::ListOnlineOrders(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

http::Reply Handler::UpdateOnlineOrder(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

}  // namespace store
