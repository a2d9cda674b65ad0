// SOCI conversions for the two field types it does not carry itself.
#pragma once

#include <soci/soci.h>

#include <string>

#include "util/qvx/optional.h"

namespace soci {

// Stored as an integer; any value other than 0 reads as true.
template <>
struct type_conversion<bool> {
    using base_type = int;
    static void from_base(int value, indicator ind, bool& out) {
        if (ind == i_null) throw soci_error("Bool cannot be null");
        out = value != 0;
    }
    static void to_base(bool value, int& out, indicator& ind) {
        out = value ? 1 : 0;
        ind = i_ok;
    }
};

// An empty optional is NULL in the column.
template <>
struct type_conversion<qvx::ex::optional<std::string>> {
    using base_type = std::string;
    static void from_base(std::string const& value, indicator ind, qvx::ex::optional<std::string>& out) {
        if (ind == i_null)
            out = qvx::ex::optional<std::string>();
        else
            out = value;
    }
    static void to_base(qvx::ex::optional<std::string> const& value, std::string& out, indicator& ind) {
        if (value.index() == 1) {
            out = value.template get<std::string>();
            ind = i_ok;
        } else {
            out.clear();
            ind = i_null;
        }
    }
};

}  // namespace soci
