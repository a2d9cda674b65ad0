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
    int const count = wsman::child_count(items, nullptr, nullptr);
    for (int i = 0; i < count; ++i) callback(wsman::child(items, nullptr, nullptr, i), data);
}

bool more(std::optional<std::string> const& context) { return context && !context->empty(); }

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

    wsman::document const reply = client.enumerate(resource_uri, data.options, filter);
    throw_if_errant("Error executing query: `" + wql + "`", reply.get());

    std::optional<std::string> context = wsman::enumeration_context(reply.get());
    wsman::node response =
        wsman::child(wsman::soap_body(reply.get()), wsman::ns::enumeration, "EnumerateResponse");
    deliver(wsman::child(response, wsman::ns::wsman, "Items"), data, callback);

    for (std::size_t pulls = 0; more(context); ++pulls) {
        if (pulls == pull_limit) {
            throw std::system_error(std::make_error_code(std::errc::protocol_error),
                                    "Error executing query: `" + wql +
                                        "`: the server did not end the enumeration after " +
                                        std::to_string(pull_limit) + " pulls");
        }
        wsman::document const pulled = client.pull(resource_uri, data.options, *context);
        context = wsman::enumeration_context(pulled.get());
        wsman::node pull_response =
            wsman::child(wsman::soap_body(pulled.get()), wsman::ns::enumeration, "PullResponse");
        if (pull_response == nullptr) break;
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
