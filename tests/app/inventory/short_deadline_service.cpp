// The service as it ships, with two test settings made before it starts: the time limit of every endpoint
// exchange (VEMMICK_TEST_DEADLINE_MS, 2000 when unset) and a resolver under which every host name that ends
// in ".never-answers.test" never resolves, so the hostile-endpoint tests of the whole service end in seconds
// and need no DNS server of their own.
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "app/api/run.h"
#include "app/api/shutdown.h"
#include "hz/connection.h"
#include "wiz/connection_parameters.h"

namespace {

std::vector<std::string> test_resolver(std::string const& host, std::string const&) {
    std::string const never = ".never-answers.test";
    if (host.size() >= never.size() && host.compare(host.size() - never.size(), never.size(), never) == 0) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    throw boost::system::system_error(boost::asio::error::host_not_found, "resolve");
}

}  // namespace

int main() {
    qo::shutdown_on_signals signals;
    char const* const setting = std::getenv("VEMMICK_TEST_DEADLINE_MS");
    std::chrono::milliseconds const deadline(setting ? std::atoll(setting) : 2000);
    wiz::detail::set_connection_defaults(deadline, test_resolver);
    hz::detail::set_transport_timeout(deadline);

    try {
        qo::run(signals.server());
    } catch (std::system_error const&) {
        return 1;  // already logged
    }
    return 0;
}
