#include "api/openapi_document.h"
#include "handlers/handler.h"

namespace store {

// Nothing in the description is secret: it is served without sign-in.
http::Reply Handler::OpenAPIDocument(http::Context&) {
  return http::Reply{200, std::string(api::openapiDocument()), http::kJsonContentType, {}, false};
}

}  // namespace store
