// A port on 127.0.0.1 that refuses every connection: bound but not listening, so that no other socket
// can take it while this lives (a port released again may be handed to another test's peer at once).
//
//   test_support::refusing_port const refused;
//   connect_to("127.0.0.1", refused.port());   // ECONNREFUSED
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace test_support {

class refusing_port {
  public:
    refusing_port() {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            int const error = errno;
            ::close(_fd);
            throw std::system_error(error, std::generic_category(), "bind");
        }
        _port = ntohs(address.sin_port);
    }
    ~refusing_port() { ::close(_fd); }
    refusing_port(refusing_port const&) = delete;
    refusing_port& operator=(refusing_port const&) = delete;

    std::uint16_t port() const { return _port; }

  private:
    int _fd = -1;
    std::uint16_t _port = 0;
};

}  // namespace test_support
