// Holds a refusing port (see refusing_port.h) for a test in another language: prints its number on a
// line, then keeps it until its standard input ends (the test closes it, or ends).
#include <unistd.h>

#include <cstdio>

#include "tests/support/refusing_port.h"

int main() {
    test_support::refusing_port const port;
    std::printf("%u\n", static_cast<unsigned>(port.port()));
    std::fflush(stdout);
    char sink[64];
    while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {
    }
    return 0;
}
