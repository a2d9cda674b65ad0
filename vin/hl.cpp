#include "vin/hl.h"

#include <stdexcept>
#include <utility>

#include <boost/property_tree/ptree.hpp>

#include "vin/operations.h"
#include "vin/types/ObjectSpec.h"
#include "vin/types/PropertyFilterSpec.h"
#include "vin/types/RetrieveOptions.h"
#include "vin/types/RetrieveResult.h"
#include "vin/types/TraversalSpec.h"

namespace vin {
namespace hl {

namespace {

// A server that keeps handing out continuation tokens would otherwise keep the
// caller busy for ever; at 100 objects per page this is ten million objects.
constexpr std::size_t max_result_pages = 100000;

}  // namespace

ServiceContent get_service(wiz::Connection& connection) {
    return retrieve_service_content(connection, ref("ServiceInstance", "ServiceInstance"));
}

UserSession login_user(wiz::Connection& connection, ManagedObjectReference session_manager,
                       std::string user_name, std::string password) {
    UserSession session =
        login(connection, session_manager, user_name, password, wiz::optional<std::string>());
    auto const cookie = connection.cookie();
    if (cookie.has_value()) {
        std::string const& text = cookie.get();
        auto const eq = text.find('=');
        connection.set_soap_header("vcSessionCookie", eq == std::string::npos ? text : text.substr(eq + 1));
    }
    return session;
}

wiz::basic_types::anyType const& PropertySetView::operator[](std::string const& name) const {
    for (auto const& prop : props_) {
        if (prop.name == name) return prop.val;
    }
    throw std::out_of_range("No such key: " + name);
}

std::string xsi_type_of(boost::property_tree::ptree const& node) {
    return node.get_child("<xmlattr>.type").data();
}

ManagedObjectReference ref(std::string type, std::string value) {
    ManagedObjectReference r;
    r.type = std::move(type);
    r.value = std::move(value);
    return r;
}

std::vector<ObjectContent> simple_query(wiz::Connection& connection, ServiceContent const& content,
                                        ManagedObjectReference root, std::vector<PropertySpec> specs) {
    return detail::simple_query(connection, content, std::move(root), std::move(specs), max_result_pages);
}

namespace {

// One filter that walks from the view to every object it lists.
PropertyFilterSpec filter_over(ManagedObjectReference const& view, std::vector<PropertySpec> specs) {
    TraversalSpec traversal;
    traversal.type = "ContainerView";
    traversal.path = "view";
    traversal.skip = false;

    ObjectSpec object_spec;
    object_spec.obj = view;
    object_spec.skip = true;
    object_spec.selectSet.emplace_back(traversal);

    PropertyFilterSpec filter;
    filter.propSet = std::move(specs);
    filter.objectSet.push_back(object_spec);
    return filter;
}

// Every object the filter selects: the first result page and each page its
// token leads to, in order.
std::vector<ObjectContent> retrieve_all_pages(wiz::Connection& connection,
                                              ManagedObjectReference const& collector,
                                              PropertyFilterSpec const& filter, std::size_t max_pages) {
    std::vector<ObjectContent> objects;
    auto first = retrieve_properties_ex(connection, collector, {filter}, RetrieveOptions());
    if (!first) return objects;
    // The generated classes copy on move, but a vector hands over its buffer.
    objects = std::move(first->objects);
    wiz::optional<std::string> token = first->token;
    for (std::size_t pages = 1; token; ++pages) {
        if (pages >= max_pages)
            throw std::runtime_error("The property collector sent more than " + std::to_string(max_pages) +
                                     " result pages");
        RetrieveResult page = continue_retrieve_properties_ex(connection, collector, *token);
        objects.insert(objects.end(), page.objects.begin(), page.objects.end());
        token = page.token;
    }
    return objects;
}

}  // namespace

namespace detail {

std::vector<ObjectContent> simple_query(wiz::Connection& connection, ServiceContent const& content,
                                        ManagedObjectReference root, std::vector<PropertySpec> specs,
                                        std::size_t max_pages) {
    if (!content.viewManager) throw std::runtime_error("Unexpected VMWare API state");

    std::vector<std::string> types;
    types.reserve(specs.size());
    for (auto const& spec : specs) types.push_back(spec.type);
    ManagedObjectReference const view =
        create_container_view(connection, *content.viewManager, root, types, true);

    std::vector<ObjectContent> objects;
    try {
        objects = retrieve_all_pages(connection, content.propertyCollector,
                                     filter_over(view, std::move(specs)), max_pages);
    } catch (...) {
        // Otherwise the view would live on the server as long as the session. The query's own error is
        // the one to report; on a connection a failed exchange left unusable, nothing more can be sent.
        try {
            destroy_view(connection, view);
        } catch (std::exception const&) {
        }
        throw;
    }
    destroy_view(connection, view);
    return objects;
}

}  // namespace detail
}  // namespace hl
}  // namespace vin
