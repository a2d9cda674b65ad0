// The service entry: route table, poll timer and HTTP server.
#pragma once

#include <cstdint>
#include <string>

#include "web/app.h"

namespace qo {

inline constexpr std::uint16_t service_port = 8282;

// Serves on the port until stop is requested (main asks on SIGINT or SIGTERM), then stops in order and
// returns. Throws std::system_error (after logging it and stopping the poll thread) when the port cannot
// be bound. The service itself always runs on service_port; test builds may give another (0: any free
// one, named in the start line).
void run(web::stop_handle& stop, std::uint16_t port = service_port);

namespace detail {

// Adds the service's routes, as run() serves them.
void register_routes(web::router& app);

// Test builds keep the database and the key file in `directory` instead of the service's own directory.
// Call before anything opens either.
void use_data_directory(std::string const& directory);

}  // namespace detail
}  // namespace qo
