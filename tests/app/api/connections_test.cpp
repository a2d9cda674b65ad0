// The service under many connections: handlers blocked on a silent endpoint do not hold up the other
// connections, and connections beyond the cap are closed at once while the service goes on serving.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/hostile/hostile_peer.h"
#include "tests/support/http_client.h"
#include "tests/support/log_lines.h"
#include "tests/support/service_process.h"

namespace {

using namespace std::chrono_literals;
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
    test_support::fresh_database();
    auto service = test_support::start_service();
    test_support::http_client setup;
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

    test_support::http_client kept_alive;  // a connection that was busy before the calls
    ASSERT_EQ(kept_alive.send({"GET", "/api", {}, ""}).status, 200);

    // What eight dashboard cards send on their first load.
    constexpr int calls = 16;
    std::vector<std::thread> callers;
    std::vector<http_reply> answers(calls);
    for (int i = 0; i < calls; ++i)
        callers.emplace_back([&answers, i] {
            test_support::http_client own(test_support::service_port, 120s);
            answers[i] = api(own, "POST", "/api/hypervisors/1/_refreshStatus");
        });
    for (int i = 0; i < 1000 && endpoint->requests() < calls; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(endpoint->requests(), static_cast<std::size_t>(calls));

    // Every call is waiting on the endpoint now; other connections are served meanwhile.
    EXPECT_EQ(test_support::http_get("/api").status, 200);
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

// Starts the service under a descriptor limit of 256.
std::unique_ptr<test_support::service_process> start_with_few_descriptors(std::string& script) {
    char path[] = "/tmp/vemmickd-few-fds-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp");
    ::close(fd);
    script = path;
    std::ofstream(script) << "#!/bin/sh\nulimit -n 256 || exit 3\nexec " << test_support::vemmickd_path()
                          << "\n";
    ::chmod(path, 0700);
    auto service = std::make_unique<test_support::service_process>(script);
    if (!service->wait_until_ready())
        throw std::runtime_error("the service did not start:\n" + service->log());
    return service;
}

TEST(Connections, BeyondTheCapNewConnectionsAreClosedAndCounted) {
    std::string script;
    auto service = start_with_few_descriptors(script);
    constexpr std::size_t opened = 250;  // more than the cap that 256 descriptors leave

    test_support::http_client first;  // open before the cap is reached, used after
    ASSERT_EQ(first.send({"GET", "/api", {}, ""}).status, 200);
    std::vector<int> sockets;
    for (std::size_t i = 1; i < opened; ++i) {
        int fd = connect_to(test_support::service_port);
        ASSERT_GE(fd, 0);
        sockets.push_back(fd);
    }

    // The refusals are counted in WARNING lines, at most one a second.
    std::regex const line(R"(Open connection limit of (\d+) reached: closed (\d+) new connections?)");
    std::size_t cap = 0;
    std::size_t counted = 0;
    for (int i = 0; i < 1000 && (cap == 0 || cap + counted < opened); ++i) {
        std::this_thread::sleep_for(10ms);
        counted = 0;
        for (auto const& message : test_support::messages(service->log(), "WARNING")) {
            std::smatch m;
            if (!std::regex_match(message, m, line)) continue;
            cap = std::stoul(m[1]);
            counted += std::stoul(m[2]);
        }
    }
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
    for (int i = 0; i < 100 && status != 200; ++i) {
        try {
            status = test_support::http_get("/api").status;
        } catch (std::exception const&) {
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_EQ(status, 200);
    for (std::size_t i = 50; i < sockets.size(); ++i) ::close(sockets[i]);

    auto const stopped = service->stop();
    EXPECT_TRUE(stopped.exited && stopped.code == 0);
    ::unlink(script.c_str());
}

}  // namespace
