#pragma once
// One request as the middleware and handlers see it.
#include <httplib.h>

#include <map>
#include <optional>
#include <string>

namespace store::http {

class Context {
 public:
  explicit Context(const httplib::Request& request) : request_(request) {}

  const std::string& method() const { return request_.method; }
  const std::string& path() const { return request_.path; }
  const std::string& body() const { return request_.body; }
  // The peer's IP address; forwarding headers are never trusted.
  const std::string& clientAddress() const { return request_.remote_addr; }
  std::string header(const std::string& name) const {
    return request_.get_header_value(name.c_str());
  }
  bool hasHeader(const std::string& name) const { return request_.has_header(name.c_str()); }
  // A path parameter (":id"); empty when absent.
  std::string param(const std::string& name) const {
    auto it = pathParams.find(name);
    return it == pathParams.end() ? std::string() : it->second;
  }
  // A query parameter; an absent one reads as empty text.
  std::string query(const std::string& name) const {
    return request_.get_param_value(name.c_str());
  }
  bool hasQuery(const std::string& name) const { return request_.has_param(name.c_str()); }
  const httplib::Request& raw() const { return request_; }

  std::map<std::string, std::string> pathParams;

  // Set by authentication.
  std::optional<std::string> userId;
  std::string supermarketId;
  std::string role;

 private:
  const httplib::Request& request_;
};

}  // namespace store::http
