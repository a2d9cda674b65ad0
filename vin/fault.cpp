/*
 * Maps SOAP fault type names to functions that throw the matching exception class, and applies
 * them to replies. The thrower declarations and the registry are both generated from the same
 * fault_list.inc X-macro list, so each listed name is bound to its own throw_ function.
 * check_fault reads the single detail element's type attribute, looks that name up in the registry
 * and lets the thrower raise the exception.
 */
#include "vin/fault.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "wiz/object.h"
#include "wiz/value.h"

namespace vin {
namespace detail {

// One thrower per fault class, generated beside the class.
#define FAULT_ENTRY(name) \
    [[noreturn]] void throw_##name(std::string message, boost::property_tree::ptree const& element);
#include "vin/fault_list.inc"
#undef FAULT_ENTRY

}  // namespace detail

namespace {

std::map<std::string, fault_thrower> build_registry() {
    std::vector<std::pair<std::string, fault_thrower>> const list = {
#define FAULT_ENTRY(name) {#name, &detail::throw_##name},
#include "vin/fault_list.inc"
#undef FAULT_ENTRY
    };
    // When a name appears twice, the map keeps the first entry from the list.
    return std::map<std::string, fault_thrower>(list.begin(), list.end());
}

// Built before main and only read afterwards, so lookups need no lock.
std::map<std::string, fault_thrower> const S_faults = build_registry();

}  // namespace

namespace detail {

fault_thrower const* find_fault_thrower(std::string const& type_name) {
    auto found = S_faults.find(type_name);
    // The pointer stays valid for the whole run of the program, since the map is never changed.
    return found == S_faults.end() ? nullptr : &found->second;
}

void check_fault(boost::property_tree::ptree const& reply) {
    auto fault = reply.get_child_optional("Envelope.Body.Fault");
    if (!fault) return;
    boost::property_tree::ptree const& detail = fault->get_child("detail");
    // A fault with zero or several detail children is reported as EPROTO, with the count in the
    // message.
    if (detail.size() != 1) {
        char count[32];
        std::snprintf(count, sizeof count, "%lu", static_cast<unsigned long>(detail.size()));
        throw std::system_error(
            EPROTO, std::generic_category(),
            std::string("Expected exactly one child on Fault.detail SOAP node. Has ") + count);
    }
    auto const& element = detail.front();
    std::string const type = element.second.get_child("<xmlattr>.type").data();
    fault_thrower const* thrower = find_fault_thrower(type);
    if (!thrower) throw wiz::Exception("Unknown fault: " + element.first);
    (*thrower)(fault->get_child("faultstring").data(), element.second);
    // A thrower always throws.
    std::terminate();
}

}  // namespace detail
}  // namespace vin
