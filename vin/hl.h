// Hand-written vSphere helpers: open a session (service content, login) and list
// chosen properties of every object of chosen types below a container.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "vin/types/DynamicProperty.h"
#include "vin/types/ManagedObjectReference.h"
#include "vin/types/ObjectContent.h"
#include "vin/types/PropertySpec.h"
#include "vin/types/ServiceContent.h"
#include "vin/types/UserSession.h"
#include "wiz/any_type.h"
#include "wiz/connection.h"

namespace vin {
namespace hl {

// The service content of the endpoint, asked of its fixed "ServiceInstance" object.
ServiceContent get_service(wiz::Connection& connection);

// Logs in on the session manager; afterwards every request on the connection also
// carries the session cookie's value in the SOAP header "vcSessionCookie".
UserSession login_user(wiz::Connection& connection, ManagedObjectReference session_manager,
                       std::string user_name, std::string password);

// Read-only lookup of one object's properties by name. It refers to the list it
// is given, which must outlive the view.
class PropertySetView {
  public:
    explicit PropertySetView(std::vector<DynamicProperty> const& props) : props_(props) {}

    // The value of the first property named exactly `name`; std::out_of_range
    // "No such key: <name>" when there is none.
    wiz::basic_types::anyType const& operator[](std::string const& name) const;

  private:
    std::vector<DynamicProperty> const& props_;
};

// The schema type of a reply node: its xsi:type, whatever prefix the reply
// gave it (the first attribute named "type"; a reference's own type attribute
// comes after it).
std::string xsi_type_of(boost::property_tree::ptree const& node);

ManagedObjectReference ref(std::string type, std::string value);

// Every object of the specs' types below `root` with the specs' properties, over
// a container view that is destroyed afterwards, also when the query fails;
// all result pages, in order.
std::vector<ObjectContent> simple_query(wiz::Connection& connection, ServiceContent const& content,
                                        ManagedObjectReference root, std::vector<PropertySpec> specs);

namespace detail {

// simple_query with a bound on the result pages it follows; past it the query
// fails with std::runtime_error instead of asking for more.
std::vector<ObjectContent> simple_query(wiz::Connection& connection, ServiceContent const& content,
                                        ManagedObjectReference root, std::vector<PropertySpec> specs,
                                        std::size_t max_pages);

}  // namespace detail
}  // namespace hl
}  // namespace vin
