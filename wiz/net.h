#pragma once

#include <memory>

#include <boost/asio/io_service.hpp>

namespace wiz {
namespace detail {

// The process-wide I/O service of the SOAP runtime, created on first use with
// one background thread that runs its event loop until the process exits.
std::shared_ptr<boost::asio::io_service> get_io_service();

}  // namespace detail
}  // namespace wiz
