#include <system_error>

#include "app/api/run.h"
#include "app/api/shutdown.h"

int main() {
    // First, before any thread starts: from here on SIGINT and SIGTERM end the service.
    qo::shutdown_on_signals signals;
    try {
        qo::run(signals.server());
    } catch (const std::system_error&) {
        return 1;  // already logged
    }
    return 0;
}
