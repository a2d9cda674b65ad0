// Reading entities from request bodies and writing them into documents.
// The error texts here become the bodies of 400 answers, so they are our own
// rather than the JSON library's.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "app/store/entity_fields.h"
#include "util/qvx/mpl.h"
#include "util/qvx/optional.h"
#include "util/qvx/string_view.h"

namespace qo {

// "null", "object", "array", "string", "boolean" or "number".
const char* json_kind_name(nlohmann::json const& value);

// Parses a whole request body; a syntax error (an empty body included) throws
// std::invalid_argument beginning "parse error - ".
nlohmann::json parse_body(std::string const& body);

// Pretty print with 2 spaces, keys sorted, no trailing newline; never throws on
// text that is not valid UTF-8 (such bytes are replaced).
std::string print(nlohmann::json const& document);

// One int from any JSON value: integers and fractions (through single precision,
// cut toward zero), or a string read like stoi. Values outside the int range
// throw std::invalid_argument "number out of range".
int from_json(nlohmann::json const& value, qvx::mpl::type_is<int>);

// Conversions of one member value to a field type. A string holding U+0000 throws
// std::invalid_argument.
std::string from_json(nlohmann::json const& value, qvx::mpl::type_is<std::string>);
bool from_json(nlohmann::json const& value, qvx::mpl::type_is<bool>);
qvx::ex::optional<std::string> from_json(nlohmann::json const& value,
                                         qvx::mpl::type_is<qvx::ex::optional<std::string>>);

// The member `name` of an object read as T; a missing member reads as null and a
// value that is not an object throws "cannot use operator[] with <kind>".
template <class T>
T extract_field(nlohmann::json const& object, qvx::ex::basic_string_view<char> name,
                qvx::mpl::type_is<T> tag);

extern template int extract_field(nlohmann::json const&, qvx::ex::basic_string_view<char>,
                                  qvx::mpl::type_is<int>);
extern template std::string extract_field(nlohmann::json const&, qvx::ex::basic_string_view<char>,
                                          qvx::mpl::type_is<std::string>);
extern template bool extract_field(nlohmann::json const&, qvx::ex::basic_string_view<char>,
                                   qvx::mpl::type_is<bool>);
extern template qvx::ex::optional<std::string> extract_field(
    nlohmann::json const&, qvx::ex::basic_string_view<char>,
    qvx::mpl::type_is<qvx::ex::optional<std::string>>);

// A field value in its document form: an empty optional is null.
inline void to_json_value(nlohmann::json& out, int v) { out = v; }
inline void to_json_value(nlohmann::json& out, bool v) { out = v; }
inline void to_json_value(nlohmann::json& out, std::string const& v) { out = v; }
inline void to_json_value(nlohmann::json& out, qvx::ex::optional<std::string> const& v) {
    if (v.index() == 1)
        out = v.template get<std::string>();
    else
        out = nullptr;
}

namespace detail {

// Reads every field but `id` (index I is field I + 1) in field order; `id` stays 0.
template <class E, std::size_t... I>
E json_extract_impl(nlohmann::json const& value, qvx::mpl::integer_sequence<I...>) {
    E entity{};
    (void)value;
    // A braced list runs the reads left to right, so the first bad member reports.
    int order[] = {
        0, (void(entity.*(nth_field<E, I + 1>().member) = extract_field(
                     value, nth_field<E, I + 1>().name, qvx::mpl::type_is<nth_field_type<E, I + 1>>{})),
            0)...};
    (void)order;
    return entity;
}

}  // namespace detail

// The entity described by a request body (creation and replacement).
template <class E>
E entity_from_body(std::string const& body) {
    return detail::json_extract_impl<E>(parse_body(body), detail::body_fields_sequence<E>{});
}

}  // namespace qo
