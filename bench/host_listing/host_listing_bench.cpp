// Times the service's host listing against a vSphere endpoint: service content,
// login, and every HostSystem with its name and socket count through a container
// view. Prints the same line as the govmomi reference lister beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "vin/hl.h"

namespace {

struct endpoint {
    bool tls = true;
    // port stays 0 when the URL gives none.
    std::string user, password, host;
    unsigned port = 0;
};

// Accepts "http[s]://user:password@host:port/sdk" as the simulator prints it.
endpoint parse_url(std::string const& url) {
    endpoint e;
    auto rest = url;
    // rfind from position 0 tests only for the prefix.
    if (rest.rfind("https://", 0) == 0) {
        rest = rest.substr(8);
    } else if (rest.rfind("http://", 0) == 0) {
        e.tls = false;
        rest = rest.substr(7);
    } else {
        throw std::invalid_argument("URL must start with http:// or https://");
    }
    // Drops the path, e.g. "/sdk", keeping "user:password@host:port".
    rest = rest.substr(0, rest.find('/'));
    // The last '@' splits the user part from the host, so a password may contain '@'.
    auto const at = rest.rfind('@');
    if (at != std::string::npos) {
        auto const userinfo = rest.substr(0, at);
        auto const colon = userinfo.find(':');
        e.user = userinfo.substr(0, colon);
        if (colon != std::string::npos) e.password = userinfo.substr(colon + 1);
        rest = rest.substr(at + 1);
    }
    auto const colon = rest.rfind(':');
    e.host = rest.substr(0, colon);
    // A non-numeric port makes stoul throw, which main reports as a failure.
    if (colon != std::string::npos) e.port = static_cast<unsigned>(std::stoul(rest.substr(colon + 1)));
    return e;
}

struct listing {
    std::size_t hosts = 0;
    long sockets = 0;
};

listing list_once(endpoint const& e) {
    wiz::ConnectionParameters params;
    params.endpoint_host = e.host;
    params.endpoint_port = e.port;
    params.use_tls = e.tls;
    params.verify_peer = false;
    // A new connection for each run, so every timing includes the service content and the login.
    wiz::Connection connection(params, {});

    auto const content = vin::hl::get_service(connection);
    vin::hl::login_user(connection, *content.sessionManager, e.user, e.password);

    vin::PropertySpec spec;
    spec.type = "HostSystem";
    spec.pathSet = {"name", "hardware.cpuInfo.numCpuPackages"};
    auto const objects = vin::hl::simple_query(connection, content, content.rootFolder, {spec});

    listing result;
    for (auto const& object : objects) {
        vin::hl::PropertySetView const props(object.propSet);
        // A host without a name ends the run with an error.
        if (props["name"].tree.data().empty()) throw std::runtime_error("host without a name");
        // stol throws when the socket count is absent or not a number.
        result.sockets += std::stol(props["hardware.cpuInfo.numCpuPackages"].tree.data());
        ++result.hosts;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <sdk url with user:password> [runs]\n", argv[0]);
        return 2;
    }
    try {
        auto const e = parse_url(argv[1]);
        // runs is at least 1, so times is never empty below.
        int const runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 10;
        // The warm-up run is untimed and its result discarded.
        list_once(e);  // warm-up
        std::vector<double> times;
        listing last;
        for (int i = 0; i < runs; ++i) {
            auto const start = std::chrono::steady_clock::now();
            last = list_once(e);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        // times.size() / 2 is the upper median: for 10 runs, the sixth fastest; only the last
        // run's counts are printed.
        std::printf("hosts=%zu sockets=%ld median_ms=%.3f min_ms=%.3f\n", last.hosts, last.sockets,
                    times[times.size() / 2], times.front());
    } catch (std::exception const& ex) {
        // Usage errors exit with 2, failures with 1.
        std::fprintf(stderr, "listing failed: %s\n", ex.what());
        return 1;
    }
    return 0;
}
