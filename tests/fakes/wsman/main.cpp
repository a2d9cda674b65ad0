// Runs the fake Hyper-V WS-Management server on 127.0.0.1 until SIGINT or
// SIGTERM. Prints one JSON line: the port and the model's host and VMs.
//
//   fake_wsman_server [--user U] [--password P] [--version v1|v2|none|<text>]
//                     [--vms N] [--host NAME] [--page N]
//                     [--tls [--cert PEM --key PEM]]
#include "tests/fakes/wsman/server.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

// Parses the flags, builds the host model into the config, starts the server, prints one JSON line
// that describes it and then blocks until SIGINT or SIGTERM. Bad usage exits with status 2 before
// anything is started.
int main(int argc, char** argv) {
    wsfake::config c;
    int vms = 3;
    std::string host = "HV-01";
    // Every flag except --tls consumes the next argument as its value, so a value-taking flag in
    // last position fails with the missing value message.
    for (int i = 1; i < argc; ++i) {
        std::string const flag = argv[i];
        if (flag == "--tls") {
            c.tls = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "missing value after " << flag << "\n";
            return 2;
        }
        std::string const value = argv[++i];
        if (flag == "--user") {
            c.user = value;
        } else if (flag == "--password") {
            c.password = value;
        } else if (flag == "--vms") {
            vms = std::atoi(value.c_str());
        } else if (flag == "--host") {
            host = value;
        } else if (flag == "--cert") {
            c.certificate_file = value;
        } else if (flag == "--key") {
            c.key_file = value;
        } else if (flag == "--page") {
            c.page_size = static_cast<unsigned>(std::atoi(value.c_str()));
        } else if (flag == "--version") {
            // v1 and none narrow the offered virtualization namespaces to root/virtualization, and
            // any other text is sent as the version with both namespaces offered; v2 leaves the
            // namespace list as config holds it.
            if (value == "v1") {
                c.product_version = wsfake::version_v1;
                c.virtualization_namespaces = {"root/virtualization"};
            } else if (value == "v2") {
                c.product_version = wsfake::version_v2;
            } else if (value == "none") {
                c.product_version.reset();
                c.virtualization_namespaces = {"root/virtualization"};
            } else {
                c.product_version = value;
                c.virtualization_namespaces = {"root/virtualization", "root/virtualization/v2"};
            }
        } else {
            std::cerr << "unknown flag " << flag << "\n";
            return 2;
        }
    }
    // The VM list comes from default_host, so --vms 2 yields vm-01 and vm-02; only the host name
    // is overridden before the model is built from the spec.
    wsfake::host_spec spec = wsfake::default_host(vms);
    spec.name = host;
    c.model = wsfake::make_host(spec);

    // Threads inherit this blocked mask, so neither signal ends the process by its default action,
    // and both stay pending for the sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start

    wsfake::server server(c);
    nlohmann::json out = {{"port", server.port()},
                          {"user", c.user},
                          {"host",
                           {{"name", spec.name},
                            {"sockets", spec.processors},
                            {"ident", spec.uuid + "/" + spec.identifying_number}}}};
    for (auto const& vm : spec.vms)
        out["vms"].push_back({{"name", vm.name}, {"guid", vm.guid}, {"macs", vm.macs}});
    std::cout << out.dump() << std::endl;

    // Returning from main runs the server's destructor, which shuts its sockets and joins its
    // threads.
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
