#pragma once
// Serving until a stop request, then stopping in order: no new connections, the requests in
// progress and the message in hand finish (at most App::kStopGrace), a final checkpoint leaves
// one tidy database file, and "Server stopped" is logged.
#include "app/app.h"

namespace store {

// Serves on `app` (already bound) until a stop request (platform::watchStopRequests) or a
// failure; returns the process's exit status: 0 after an orderly stop.
int serveUntilStopped(App& app, Logger& logger);

}  // namespace store
