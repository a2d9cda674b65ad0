// The service as it ships, built for tests: it keeps its database and key file in a directory the test
// gives and listens on the port the test gives (0: a free one, named in its start line). It refuses the
// service's own directory (and any inside it) and port, before it opens or binds anything, so that no
// test or benchmark can reach an installed service's files or take its port.
//
//   vemmickd_under_test --data-dir DIR [--port N] [--deadline-ms N] [--signal-at-start]
//
// --deadline-ms  the time limit of every endpoint exchange, and a resolver under which every host name
//                that ends in ".never-answers.test" never resolves, so hostile-endpoint tests end in
//                seconds and need no DNS server of their own
// --signal-at-start  sends the process SIGTERM before the HTTP server starts (a signal during start-up)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "app/api/run.h"
#include "app/api/shutdown.h"
#include "app/store/database.h"
#include "hz/connection.h"
#include "tests/support/within_directory.h"
#include "wiz/connection_parameters.h"

namespace {

std::vector<std::string> test_resolver(std::string const& host, std::string const&) {
    std::string const never = ".never-answers.test";
    if (host.size() >= never.size() && host.compare(host.size() - never.size(), never.size(), never) == 0) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    throw boost::system::system_error(boost::asio::error::host_not_found, "resolve");
}

[[noreturn]] void usage() {
    std::fputs("usage: vemmickd_under_test --data-dir DIR [--port N] [--deadline-ms N] [--signal-at-start]\n",
               stderr);
    std::exit(2);
}

[[noreturn]] void refuse(std::string const& what) {
    std::fprintf(stderr, "vemmickd_under_test: refusing %s: tests keep their own\n", what.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    // As in the service: first, before any thread starts.
    qo::shutdown_on_signals signals;

    std::string data_directory;
    long port = 0;
    long deadline_ms = -1;
    bool signal_at_start = false;
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        bool const has_value = i + 1 < argc;
        if (arg == "--data-dir" && has_value)
            data_directory = argv[++i];
        else if (arg == "--port" && has_value)
            port = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--deadline-ms" && has_value)
            deadline_ms = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--signal-at-start")
            signal_at_start = true;
        else
            usage();
    }
    if (data_directory.empty() || port < 0 || port > 65535) usage();
    if (port == qo::service_port) refuse("the service's own port " + std::to_string(port));
    // The store still names the service's own database here.
    std::filesystem::path const own_directory = std::filesystem::path(qo::database_path()).parent_path();
    if (test_support::within_directory(data_directory, own_directory))
        refuse("the service's own data directory " + data_directory);

    qo::detail::use_data_directory(data_directory);
    if (deadline_ms >= 0) {
        std::chrono::milliseconds const deadline(deadline_ms);
        wiz::detail::set_connection_defaults(deadline, test_resolver);
        hz::detail::set_transport_timeout(deadline);
    }
    if (signal_at_start) ::kill(::getpid(), SIGTERM);
    try {
        qo::run(signals.server(), static_cast<std::uint16_t>(port));
    } catch (std::system_error const&) {
        return 1;  // already logged
    }
    return 0;
}
