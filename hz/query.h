#pragma once

#include "hz/connection.h"
#include "hz/wsman/xml.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// WQL queries over a Hyper-V connection: a select over one WMI class with no
// condition or one equality, and the associators of one WMI object.
namespace hz {
namespace detail {

template <typename A, typename S>
struct Predicate;

// The name of one WMI property; comparing it with a value builds a condition.
struct AttrType {
    std::string name;

    template <typename R, typename = std::enable_if_t<std::is_constructible<std::string, R&&>::value>>
    Predicate<AttrType, std::string> operator==(R&& value) const;
};

// One condition: property, operator and the value as a WQL string literal.
template <typename A, typename S>
struct Predicate {
    A property;
    S op;
    S rhs;

    // The value quoted in single quotes, with backslash and single quote escaped.
    static S make_rhs_string(S value) {
        S result;
        result.reserve(value.size() + 2);
        result += '\'';
        for (char c : value) {
            if (c == '\\' || c == '\'') result += '\\';
            result += c;
        }
        result += '\'';
        return result;
    }

    S generate_predstring() const { return property.name + " " + op + " " + rhs; }
};

struct NullPredicate {};

template <typename R, typename>
Predicate<AttrType, std::string> AttrType::operator==(R&& value) const {
    return Predicate<AttrType, std::string>{
        *this, "=", Predicate<AttrType, std::string>::make_rhs_string(std::string(std::forward<R>(value)))};
}

// Called once per returned instance element, while its reply is alive.
using item_callback = std::function<void(wsman::node, HyperVConnectionData&)>;

// An enumeration that has not ended after this many Pulls is abandoned.
inline constexpr std::size_t max_pulls = 100000;

// Runs the WQL text in the WMI namespace and calls back for every instance.
void execute_query(HyperVConnectionData& data, std::string const& wmi_namespace, std::string const& wql,
                   item_callback const& callback);
// The same with its own bound on the number of Pulls.
void execute_query(HyperVConnectionData& data, std::string const& wmi_namespace, std::string const& wql,
                   item_callback const& callback, std::size_t pull_limit);

// "root/virtualization" for version 0, "root/virtualization/v2" for 1.
std::string const& virtualization_namespace(int version);

// The connection state that a query or an object read through it holds, so
// that the connection lives as long as any of them.
struct connection_bound {
    std::shared_ptr<HyperVConnectionData> _condat;

    void _put_connection(HyperVConnectionData& data) { _condat = data.shared_from_this(); }
    int _condat_version() const { return static_cast<int>(_condat->version); }
};

struct QueryBase : connection_bound {};

template <typename T>
std::vector<T> run_collecting(HyperVConnectionData& data, std::string const& wmi_namespace,
                              std::string const& wql) {
    std::vector<T> result;
    execute_query(data, wmi_namespace, wql, [&result](wsman::node item, HyperVConnectionData& d) {
        result.push_back(T::from_ws_xml_node(item, d));
    });
    return result;
}

// A select over T's WMI class; without a condition it reads "root/cimv2",
// with one the connection's virtualization namespace.
template <typename T, typename P>
struct Query : QueryBase {
    P predicate;

    Query(std::shared_ptr<HyperVConnectionData> data, P pred)
        : QueryBase{{std::move(data)}}, predicate(std::move(pred)) {}
    Query(HyperVConnection const& connection, P pred) : Query(connection.data, std::move(pred)) {}

    std::vector<T> exec() const {
        std::string wql = std::string("SELECT * FROM ") + T::wmi_classname() + " ";
        if constexpr (std::is_same<P, NullPredicate>::value) {
            static std::string const cimv2 = "root/cimv2";
            return run_collecting<T>(*_condat, cimv2, wql);
        } else {
            wql += "WHERE " + predicate.generate_predstring();
            return run_collecting<T>(*_condat, virtualization_namespace(_condat_version()), wql);
        }
    }
};

// The instances of R's class associated with the object x, read over the
// connection x was read through.
template <typename R, typename X>
std::vector<R> associators_of(X const& x) {
    std::string const wql = std::string("ASSOCIATORS OF {") + X::wmi_classname() + "." +
                            x._identifying_predicate() + "} WHERE ResultClass=" + R::wmi_classname();
    return run_collecting<R>(*x._condat, virtualization_namespace(x._condat_version()), wql);
}

// The key part of a WMI object path: the template with "{key}" replaced by
// the value in double quotes, backslash and double quote escaped.
std::string object_path_key(std::string const& key_template, std::string const& value);

}  // namespace detail
}  // namespace hz
