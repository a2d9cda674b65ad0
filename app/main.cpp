#include <system_error>

#include "app/api/run.h"

int main() {
    try {
        qo::run();
    } catch (const std::system_error&) {
        return 1;  // already logged
    }
    return 0;
}
