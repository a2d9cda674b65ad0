/*
 * Keeps the process-wide starting values of ConnectionParameters under one mutex. Readers get
 * copies taken under the lock, and set_connection_defaults replaces both values together, so a
 * reader never sees one new value and one old.
 */
#include "wiz/connection_parameters.h"

#include <mutex>

namespace wiz {
namespace detail {

namespace {

std::mutex defaults_mutex;
std::chrono::milliseconds step_timeout_default = std::chrono::seconds(60);
host_resolver& resolver_default() {
    // Default-constructed, so it stays an empty function until set_connection_defaults stores one.
    static host_resolver resolver;
    return resolver;
}

}  // namespace

std::chrono::milliseconds default_step_timeout() {
    std::lock_guard<std::mutex> guard(defaults_mutex);
    return step_timeout_default;
}

host_resolver default_resolver() {
    std::lock_guard<std::mutex> guard(defaults_mutex);
    return resolver_default();
}

void set_connection_defaults(std::chrono::milliseconds step_timeout, host_resolver resolver) {
    std::lock_guard<std::mutex> guard(defaults_mutex);
    step_timeout_default = step_timeout;
    resolver_default() = std::move(resolver);
}

}  // namespace detail
}  // namespace wiz
