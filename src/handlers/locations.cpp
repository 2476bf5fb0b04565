#include "handlers/handler.h"

namespace store {

http::Reply Handler::ListLocations(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

http::Reply Handler::CreateLocation(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

http::Reply Handler::UpdateLocation(http::Context&) {
  return http::errorReply(501, "Not implemented", "NOT_IMPLEMENTED");
}

}  // namespace store
