// Field values to and from SQLite columns, for the four field types of the entities.
#pragma once

#include <limits>
#include <string>

#include "app/store/sqlite.h"
#include "util/qvx/optional.h"

namespace qo {
namespace detail {

// Bound by name: int and bool as integers (true 1, false 0), text as text, an empty optional as NULL.
inline void bind_value(statement& st, std::string_view name, int value) {
    st.bind(name, std::int64_t{value});
}
inline void bind_value(statement& st, std::string_view name, bool value) {
    st.bind(name, std::int64_t{value ? 1 : 0});
}
inline void bind_value(statement& st, std::string_view name, std::string const& value) {
    st.bind(name, value);
}
inline void bind_value(statement& st, std::string_view name, qvx::ex::optional<std::string> const& value) {
    if (value.has_value())
        st.bind(name, value.get());
    else
        st.bind_null(name);
}

[[noreturn]] inline void null_not_allowed() {
    throw database_error("Null value not allowed for this type", SQLITE_MISMATCH);
}

inline void read_value(statement const& st, int column, int& out) {
    if (st.is_null(column)) null_not_allowed();
    if (st.type(column) != SQLITE_INTEGER) throw database_error("Integer expected", SQLITE_MISMATCH);
    std::int64_t const value = st.integer(column);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw database_error("Integer out of range", SQLITE_MISMATCH);
    out = static_cast<int>(value);
}

// Any value other than 0 reads as true.
inline void read_value(statement const& st, int column, bool& out) {
    if (st.is_null(column)) throw database_error("Bool cannot be null", SQLITE_MISMATCH);
    out = st.integer(column) != 0;
}

inline void read_value(statement const& st, int column, std::string& out) {
    if (st.is_null(column)) null_not_allowed();
    out = st.text(column);
}

inline void read_value(statement const& st, int column, qvx::ex::optional<std::string>& out) {
    if (st.is_null(column))
        out = qvx::ex::optional<std::string>();
    else
        out = st.text(column);
}

}  // namespace detail
}  // namespace qo
