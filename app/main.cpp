#include <system_error>

#include "app/api/run.h"
#include "app/inventory/endpoint_shutdown.h"

int main() {
    qo::cancel_endpoint_calls_on_signals const stop_endpoint_calls;
    try {
        qo::run();
    } catch (const std::system_error&) {
        return 1;  // already logged
    }
    return 0;
}
