// A running simulated vSphere endpoint (see inventory_sim/main.go) and what it reported of its model.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qo_test {

struct sim_host {
    std::string name;
    int cpu_packages = 0;
};

struct sim_machine {
    std::string name;
    std::string host;
    std::vector<std::string> macs;
};

// What the tests that need a simulated endpoint say when it could not be built.
inline constexpr char inventory_sim_peer[] = "the simulated vSphere endpoint (go and govmomi)";

class inventory_sim {
  public:
    // False when the simulator could not be built here.
    static bool available();

    // Starts the simulator with the given flags and waits (bounded) until it serves.
    explicit inventory_sim(std::vector<std::string> const& flags = {});
    ~inventory_sim();
    inventory_sim(inventory_sim const&) = delete;
    inventory_sim& operator=(inventory_sim const&) = delete;

    int port() const { return port_; }
    std::string const& instance_uuid() const { return uuid_; }
    std::vector<sim_host> const& hosts() const { return hosts_; }
    std::vector<sim_machine> const& machines() const { return machines_; }

  private:
    void stop();

    pid_t pid_ = -1;
    int to_child_ = -1;
    int port_ = 0;
    std::string uuid_;
    std::vector<sim_host> hosts_;
    std::vector<sim_machine> machines_;
};

}  // namespace qo_test
