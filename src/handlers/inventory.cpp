#include "handlers/handler.h"

namespace store {

http::Reply Handler::GetInventory(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

http::Reply Handler::StockTransfer(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

http::Reply Handler::OpeningStock(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

}  // namespace store
