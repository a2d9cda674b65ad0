// Host listing: replaces a hypervisor's host rows with what its endpoint reports now.
#include <exception>
#include <string>
#include <vector>

#include "app/inventory/host_rows.h"
#include "app/inventory/hypervisor.h"
#include "app/inventory/contact_time.h"
#include "app/inventory/vmware_connection.h"
#include "app/secrets/encryption.h"
#include "app/store/host.h"
#include "hz/computer_system.h"
#include "hz/connection.h"
#include "hz/query.h"
#include "vin/hl.h"
#include "web/log.h"

namespace qo {

// The endpoint is asked first and the rows are replaced only once it has answered in
// full, so a failed listing (endpoint down, wrong password) keeps the hosts it had.
std::string hypervisor::refresh_hosts() const {
    try {
        if (type == "vmware") return _vmware_refresh_hosts();
        if (type == "hyperv") return _hyperv_refresh_hosts();
        // Nothing can be listed, so the rows stay as after any other failed listing.
        return "Unknown hypervisor type: " + type;
    } catch (std::exception const& e) {
        return e.what();
    }
}

std::string hypervisor::_vmware_refresh_hosts() const {
    wiz::Connection connection = detail::vmware_connection(*this);

    vin::PropertySpec spec;
    spec.type = "HostSystem";
    spec.pathSet = {"name", "hardware.cpuInfo.numCpuPackages"};

    vin::ServiceContent const content = vin::hl::get_service(connection);
    std::vector<vin::ObjectContent> const systems =
        vin::hl::simple_query(connection, content, content.rootFolder, {spec});

    // Every host of one endpoint shares the endpoint's instance UUID as its ident.
    std::string const ident = content.about.instanceUuid ? *content.about.instanceUuid : std::string();

    std::vector<host> rows;
    rows.reserve(systems.size());
    for (vin::ObjectContent const& system : systems) {
        vin::hl::PropertySetView const properties{system.propSet};
        host row;
        row.name = properties["name"].tree.data();
        row.hypervisor = id;
        row.num_sockets = std::stoi(properties["hardware.cpuInfo.numCpuPackages"].tree.data());
        row.ident = ident;
        row.lastContactTime = detail::contact_time_now();
        web::log_info("Discover host " + row.name + " on hypervisor " + row.ident);
        rows.push_back(std::move(row));
    }
    detail::replace_host_rows(id, rows);
    return "";
}

std::string hypervisor::_hyperv_refresh_hosts() const {
    using hz::detail::NullPredicate;
    using hz::detail::Query;
    using Condition = hz::detail::Predicate<hz::detail::AttrType, std::string>;

    std::string const plain = detail::decrypt_pass(password);
    hz::HyperVConnection connection(hostname, port, username, plain, secureConnection);

    auto const systems =
        Query<hz::NativeComputerSystem, NullPredicate>(connection.data, NullPredicate{}).exec();
    hz::NativeComputerSystem const& system = systems.at(0);
    auto const products =
        Query<hz::ComputerSystemProduct, NullPredicate>(connection.data, NullPredicate{}).exec();
    hz::ComputerSystemProduct const& product = products.at(0);
    auto const machines =
        Query<hz::ComputerSystem, Condition>(connection.data, hz::ComputerSystem::Name == system.name).exec();

    // The server itself is the one host of a Hyper-V endpoint.
    host row;
    row.name = machines.at(0).name;
    row.ident = product.uuid + "/" + product.identifying_number;
    row.num_sockets = system.number_of_processors;
    row.hypervisor = id;
    row.lastContactTime = detail::contact_time_now();
    detail::replace_host_rows(id, {row});
    return "";
}

}  // namespace qo
