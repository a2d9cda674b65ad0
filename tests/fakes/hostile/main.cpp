// Runs one hostile peer on 127.0.0.1 until SIGINT or SIGTERM and prints its port.
//
//   hostile_peer_server <kind> [size]
//
// kind: deep, wide, big_text, trickle, oversized, endless, endless_head, silent, unframed_endless or
// unframed_open.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/fakes/hostile/hostile_peer.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: hostile_peer_server <kind> [size]\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the peer's threads start

    fakes::HostilePeer peer(fakes::HostilePeer::parse(argv[1]),
                            argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 0);
    std::cout << peer.port() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
