#include "hz/query.h"

#include "hz/error.h"
#include "hz/wsman/namespaces.h"

#include <optional>
#include <system_error>

namespace hz {
namespace detail {

namespace {

// Hands every element child of items to the callback, in document order.
void deliver(wsman::node items, HyperVConnectionData& data, item_callback const& callback) {
    if (items == nullptr) return;
    for (wsman::node n = items->children; n != nullptr; n = n->next)
        if (n->type == XML_ELEMENT_NODE) callback(n, data);
}

bool more(std::optional<std::string> const& context) { return context && !context->empty(); }

// The response element of an Enumerate or Pull reply. A reply that is missing,
// carries a fault, comes with an error status or holds no such element
// fails the query: an empty or shortened result would pass for a true one.
wsman::node response_of(wsman::client const& client, xmlDoc const* reply, char const* element,
                        std::string const& what) {
    throw_if_errant(what, reply);
    auto fail = [&](int code, std::string const& why) {
        throw hyperv_error(std::error_code(code, hyperv_category()), what + ": " + why);
    };
    // A transport failure is a failed connection; anything else has no code of its own.
    if (reply == nullptr) fail(client.last_error() != 0 ? -300 : -1, client.failure());
    long const status = client.response_code();
    if (status > 299) fail(-1, "HTTP " + std::to_string(status) + ": " + http_reason(status));
    wsman::node response = wsman::child(wsman::soap_body(reply), wsman::ns::enumeration, element);
    if (response == nullptr) fail(-1, std::string("the reply holds no ") + element);
    return response;
}

}  // namespace

std::string const& virtualization_namespace(int version) {
    static std::string const v1 = "root/virtualization";
    static std::string const v2 = "root/virtualization/v2";
    return version == 1 ? v2 : v1;
}

void execute_query(HyperVConnectionData& data, std::string const& wmi_namespace, std::string const& wql,
                   item_callback const& callback) {
    execute_query(data, wmi_namespace, wql, callback, max_pulls);
}

void execute_query(HyperVConnectionData& data, std::string const& wmi_namespace, std::string const& wql,
                   item_callback const& callback, std::size_t pull_limit) {
    wsman::filter const filter{wsman::uri::wql_dialect, wql};
    std::string const resource_uri = wsman::uri::wmi_prefix + wmi_namespace + "/*";
    wsman::client& client = *data.client;

    std::string const what = "Error executing query: `" + wql + "`";

    wsman::document const reply = client.enumerate(resource_uri, data.options, filter);
    wsman::node response = response_of(client, reply.get(), "EnumerateResponse", what);
    std::optional<std::string> context = wsman::enumeration_context(reply.get());
    deliver(wsman::child(response, wsman::ns::wsman, "Items"), data, callback);

    for (std::size_t pulls = 0; more(context); ++pulls) {
        if (pulls == pull_limit) {
            throw std::system_error(std::make_error_code(std::errc::protocol_error),
                                    what + ": the server did not end the enumeration after " +
                                        std::to_string(pull_limit) + " pulls");
        }
        wsman::document const pulled = client.pull(resource_uri, data.options, *context);
        wsman::node pull_response = response_of(client, pulled.get(), "PullResponse", what);
        context = wsman::enumeration_context(pulled.get());
        deliver(wsman::child(pull_response, wsman::ns::enumeration, "Items"), data, callback);
    }
}

std::string object_path_key(std::string const& key_template, std::string const& value) {
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string result = key_template;
    std::size_t const at = result.find("{key}");
    if (at != std::string::npos) result.replace(at, 5, quoted);
    return result;
}

}  // namespace detail
}  // namespace hz
