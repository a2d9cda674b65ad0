// The service under many connections: handlers blocked on a silent endpoint do not hold up the other
// connections, and connections beyond the cap are closed at once while the service goes on serving.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/hostile/hostile_peer.h"
#include "tests/support/eventually.h"
#include "tests/support/http_client.h"
#include "tests/support/log_lines.h"
#include "tests/support/service_process.h"

namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::http_reply;

const std::string dashboard_password = "connections-test";

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// True when the peer has closed the connection (nothing to read but its end).
bool closed_by_peer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

http_reply api(test_support::http_client& client, std::string method, std::string target,
               std::string body = "") {
    return client.send(
        {std::move(method), std::move(target), {{"authorization", dashboard_password}}, std::move(body)});
}

TEST(Connections, BlockedEndpointCallsHoldUpNoOtherConnection) {
    auto service = test_support::start_service();
    std::uint16_t const port = service->port();
    test_support::http_client setup(port);
    ASSERT_EQ(setup.send({"PATCH", "/api/login", {}, dashboard_password}).status, 200);
    // An endpoint that reads each request and never answers, until it is destroyed.
    auto endpoint = std::make_unique<fakes::HostilePeer>(fakes::hostile_reply::silent);
    // Registered without an endpoint first: a creation would list the hosts and wait on it too.
    ASSERT_EQ(api(setup, "POST", "/api/hypervisors",
                  R"({"name":"silent","hostname":"127.0.0.1","port":1,"username":"u","password":"p",)"
                  R"("type":"other","secureConnection":false})")
                  .status,
              201);
    ASSERT_EQ(api(setup, "PATCH", "/api/hypervisors/1",
                  R"({"type":"vmware","port":)" + std::to_string(endpoint->port()) + "}")
                  .status,
              200);

    test_support::http_client kept_alive(port);  // a connection that was busy before the calls
    ASSERT_EQ(kept_alive.send({"GET", "/api", {}, ""}).status, 200);

    // What eight dashboard cards send on their first load.
    constexpr int calls = 16;
    std::vector<std::thread> callers;
    std::vector<http_reply> answers(calls);
    for (int i = 0; i < calls; ++i)
        callers.emplace_back([&answers, i, port] {
            test_support::http_client own(port);
            answers[i] = api(own, "POST", "/api/hypervisors/1/_refreshStatus");
        });
    eventually([&] { return endpoint->requests() >= calls; });
    ASSERT_EQ(endpoint->requests(), static_cast<std::size_t>(calls));

    // Every call is waiting on the endpoint now; other connections are served meanwhile.
    EXPECT_EQ(test_support::http_get(port, "/api").status, 200);
    EXPECT_EQ(kept_alive.send({"GET", "/api", {}, ""}).status, 200);
    EXPECT_EQ(api(kept_alive, "GET", "/api/hypervisors/1").status, 200);
    EXPECT_EQ(endpoint->requests(), static_cast<std::size_t>(calls));  // still waiting

    endpoint.reset();  // closes every connection: the calls waiting on it fail at once
    for (auto& t : callers) t.join();
    for (auto const& answer : answers) {
        EXPECT_EQ(answer.status, 200);
        EXPECT_NE(answer.body, "Okay");
    }
    EXPECT_EQ(test_support::messages(service->log(), "WARNING", "Failed to contact host silent: ").size(),
              static_cast<std::size_t>(calls));
}

TEST(Connections, BeyondTheCapNewConnectionsAreClosedAndCounted) {
    test_support::service_options few_descriptors;
    few_descriptors.descriptor_limit = 256;
    auto service = test_support::start_service(few_descriptors);
    std::uint16_t const port = service->port();
    constexpr std::size_t opened = 250;  // more than the cap that 256 descriptors leave

    test_support::http_client first(port);  // open before the cap is reached, used after
    ASSERT_EQ(first.send({"GET", "/api", {}, ""}).status, 200);
    std::vector<int> sockets;
    for (std::size_t i = 1; i < opened; ++i) {
        int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        sockets.push_back(fd);
    }

    // The refusals are counted in WARNING lines, at most one a second.
    std::regex const line(R"(Open connection limit of (\d+) reached: closed (\d+) new connections?)");
    std::size_t cap = 0;
    std::size_t counted = 0;
    eventually([&] {
        counted = 0;
        for (auto const& message : test_support::messages(service->log(), "WARNING")) {
            std::smatch m;
            if (!std::regex_match(message, m, line)) continue;
            cap = std::stoul(m[1]);
            counted += std::stoul(m[2]);
        }
        return cap != 0 && cap + counted >= opened;
    });
    ASSERT_GT(cap, 0u) << service->log();
    EXPECT_LT(cap, 256u - 32);  // room is left for everything else
    EXPECT_EQ(cap + counted, opened) << service->log();
    std::size_t closed = 0;
    for (int fd : sockets) closed += closed_by_peer(fd) ? 1 : 0;
    EXPECT_EQ(closed, counted);
    EXPECT_TRUE(test_support::messages(service->log(), "ERROR").empty()) << service->log();

    // The connections within the cap are served, and once some go, new ones are accepted again.
    EXPECT_EQ(first.send({"GET", "/api", {}, ""}).status, 200);
    for (std::size_t i = 0; i < 50; ++i) ::close(sockets[i]);
    int status = 0;
    eventually([&] {
        try {
            status = test_support::http_get(port, "/api").status;
        } catch (std::exception const&) {
        }
        return status == 200;
    });
    EXPECT_EQ(status, 200);
    for (std::size_t i = 50; i < sockets.size(); ++i) ::close(sockets[i]);

    auto const stopped = service->stop();
    EXPECT_TRUE(stopped.exited && stopped.code == 0);
}

}  // namespace
