// The service entry: route table, poll timer and HTTP server.
#pragma once

namespace qo {

// Serves until SIGINT or SIGTERM, then stops in order and returns.
// Throws std::system_error (after logging it and stopping the poll thread) when the port cannot be bound.
void run();

}  // namespace qo
