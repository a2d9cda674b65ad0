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

// Reads one response, all of it by the deadline; stores a first session
// cookie into `http_headers`, fails on a redirect, and returns the body, none
// when the response frames none. Once it returns, the connection is ready for
// the next exchange.
std::optional<std::string> read_response(Channel& channel, std::map<std::string, std::string>& http_headers,
                                         std::chrono::steady_clock::time_point deadline);

}  // namespace detail
}  // namespace wiz
