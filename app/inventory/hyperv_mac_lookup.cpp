// Hyper-V side of the MAC-address lookup: the synthetic adapter's virtual machine,
// answered with the server itself.
#include <string>

#include "app/inventory/host_info.h"
#include "app/inventory/hypervisor.h"
#include "app/secrets/encryption.h"
#include "hz/computer_system.h"
#include "hz/connection.h"
#include "hz/emulated_ethernet_port.h"
#include "hz/query.h"
#include "web/log.h"

namespace qo {

namespace {

// Hyper-V stores adapter addresses as bare hex digits; the server compares case itself.
std::string hyperv_mac_form(std::string const& mac) {
    // Drops the separators only, so "00:15:5D:01:02:03" becomes "00155D010203", with its case left
    // unchanged.
    std::string bare;
    for (char c : mac)
        if (c != ':' && c != '-') bare += c;
    return bare;
}

}  // namespace

host_lookup_result hypervisor::_hyperv_info_for_mac(std::string const& mac) const {
    using hz::detail::NullPredicate;
    using hz::detail::Query;
    using Condition = hz::detail::Predicate<hz::detail::AttrType, std::string>;

    std::string const address = hyperv_mac_form(mac);
    web::log_info("Connect to Hyper-V " + username + "@" + hostname);
    hz::HyperVConnection connection(hostname, port, username, detail::decrypt_pass(password),
                                    secureConnection);

    auto const adapters = Query<hz::SyntheticEthernetPortSettingData, Condition>(
                              connection.data, hz::SyntheticEthernetPortSettingData::Address == address)
                              .exec();
    // No adapter on this server has the address, so the search moves on to the next hypervisor. If
    // several adapters match, only the first is followed.
    if (adapters.empty()) return qvx::ex::monostate{};

    auto const settings = adapters.front().get_associated<hz::VirtualSystemSettingData>();
    // Each association must give exactly one object. Zero or several throw host_lookup_error,
    // which info_if_owns_mac rethrows, so the whole search ends instead of passing to the next
    // hypervisor.
    if (settings.size() != 1) throw host_lookup_error("Could not get VM's setting data");
    auto const machines = settings.front().get_associated<hz::ComputerSystem>();
    // The machine found is only checked to be unique; the answer describes the server that runs
    // it.
    if (machines.size() != 1) throw host_lookup_error("Could not find VM with the given settings");

    auto const systems =
        Query<hz::NativeComputerSystem, NullPredicate>(connection.data, NullPredicate{}).exec();
    // The server must report exactly one native computer system, and it must also appear as
    // exactly one ComputerSystem under the same name.
    if (systems.size() != 1) throw host_lookup_error("Unexpected Hyper-V settings");
    hz::NativeComputerSystem const& system = systems.front();

    auto const servers =
        Query<hz::ComputerSystem, Condition>(connection.data, hz::ComputerSystem::Name == system.name).exec();
    if (servers.size() != 1) throw host_lookup_error("Unexpected Hyper-V setup");

    auto const products =
        Query<hz::ComputerSystemProduct, NullPredicate>(connection.data, NullPredicate{}).exec();
    // An empty result makes at() throw std::out_of_range, which info_if_owns_mac logs and turns
    // into no answer, unlike the host_lookup_error checks above.
    hz::ComputerSystemProduct const& product = products.at(0);

    host_information answer;
    // Uses the same "uuid/identifying_number" form that the Hyper-V host listing writes into the
    // host row's ident.
    answer.ident = product.uuid + "/" + product.identifying_number;
    answer.name = system.name;
    answer.num_sockets = system.number_of_processors;
    return answer;
}

}  // namespace qo
