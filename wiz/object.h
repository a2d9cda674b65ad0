#pragma once

#include <stdexcept>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

namespace wiz {

using ptree = boost::property_tree::ptree;

namespace basic_types {

// Root of every generated class: each one writes, reads and names itself.
class Object {
  public:
    virtual ~Object();
    virtual void populate_ptree(ptree& tree) const = 0;
    virtual void populate_from_ptree(ptree const& tree) = 0;
    virtual char const* get_typename() const = 0;

    // A new tree holding this object's members; no type attribute for the
    // object itself.
    ptree to_ptree() const;
};

}  // namespace basic_types

// Root of every SOAP fault class: a standard exception and an Object at once.
// The runtime_error base stays empty; what() answers `message`, which fault
// throwers set after reading the fault.
class Exception : public std::runtime_error, public basic_types::Object {
  public:
    explicit Exception(std::string message = "Unspecified error");
    Exception(Exception const&) = default;
    Exception& operator=(Exception const&) = default;
    ~Exception() override;

    char const* what() const noexcept override;
    void populate_from_ptree(ptree const& tree) override;
    void populate_ptree(ptree& tree) const override;
    char const* get_typename() const override;

    std::string message;
};

}  // namespace wiz
