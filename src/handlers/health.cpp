/*
 * Answers from constants and configuration alone, without touching the database, so "ok" says
 * nothing about the database's state.
 */
#include "handlers/handler.h"

namespace store {

http::Reply Handler::Health(http::Context&) {
  return http::jsonReply(200, json{{"status", "ok"},
                                   {"server", config.ServerType},
                                   {"supermarket_id", config.SupermarketID},
                                   {"version", "0.1.0"}});
}

}  // namespace store
