// Black-box test support: calls to the running service's REST API, each carrying one dashboard
// password.
//
//   const test_support::rest_calls api(service->port(), "pw");
//   api("GET", "/api/hostSystems");
//   int id = api.create_hypervisor({{"name", "vc"}, ...});
//   api.action(id, "_refreshStatus");
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "tests/support/http_client.h"

namespace test_support {

class rest_calls {
  public:
    // Each call ends with an error after the timeout: give one beyond the service's endpoint deadline
    // where a call may last until it.
    rest_calls(std::uint16_t port, std::string password, std::chrono::milliseconds timeout = default_timeout)
        : port_(port), password_(std::move(password)), timeout_(timeout) {}

    // One request on a connection of its own.
    http_reply operator()(std::string method, std::string target, std::string body = "") const {
        return http_send(
            port_, {std::move(method), std::move(target), {{"authorization", password_}}, std::move(body)},
            timeout_);
    }

    // POSTs the hypervisor (whose hosts the service lists at once; expects 201 with no body) and returns
    // the id of the one of that name.
    int create_hypervisor(nlohmann::json const& members) const {
        std::string const name = members.at("name");
        http_reply const created = (*this)("POST", "/api/hypervisors", members.dump());
        EXPECT_EQ(created.status, 201) << name << ": " << created.body;
        EXPECT_EQ(created.body, "");
        nlohmann::json const found =
            nlohmann::json::parse((*this)("GET", "/api/hypervisors?name=" + name).body);
        std::string const href = found.at("_links").at("items").at(0).at("href");
        return std::stoi(href.substr(href.rfind('/') + 1));
    }

    // Runs a hypervisor's action (expects 200) and returns the text it answers.
    std::string action(int hypervisor, std::string const& name) const {
        http_reply const r = (*this)("POST", "/api/hypervisors/" + std::to_string(hypervisor) + "/" + name);
        EXPECT_EQ(r.status, 200);
        return r.body;
    }

  private:
    std::uint16_t port_;
    std::string password_;
    std::chrono::milliseconds timeout_;
};

}  // namespace test_support
