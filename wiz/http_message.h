#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <boost/property_tree/ptree.hpp>

namespace wiz {
namespace detail {

class Channel;

// The whole request of one SOAP call: head and one-line XML document.
std::string build_request(std::string const& url_path, std::string const& host,
                          std::map<std::string, std::string> const& http_headers,
                          std::map<std::string, std::string> const& soap_headers,
                          std::string const& operation, std::string const& body_namespace,
                          boost::property_tree::ptree const& body, std::string const& soap_action);

// What one response brought.
struct response_body {
    // None for a response that must not have a body (204, 304).
    std::optional<std::string> body;
    // The body ran to the end of the connection (neither a length nor chunks
    // framed it): the connection can carry no further exchange.
    bool connection_ended = false;
};

// Reads one response, all of it by the deadline and within the size limits of
// a reply, past any interim (1xx) replies to the final one; stores a first
// session cookie into `http_headers` and fails on a redirect or a switch of
// protocols. Unless the connection ended with it, the connection is ready for
// the next exchange once it returns.
response_body read_response(Channel& channel, std::map<std::string, std::string>& http_headers,
                            std::chrono::steady_clock::time_point deadline);

}  // namespace detail
}  // namespace wiz
