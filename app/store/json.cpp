/*
 * Turns request bodies into field values and documents into text, with error messages reworded
 * away from the JSON library's wording. parse_body and print wrap the library's parse and dump.
 * The from_json overloads convert one value to each field type: bad content throws
 * std::invalid_argument, and a value of the wrong kind throws std::domain_error worded with
 * json_kind_name. extract_field finds a member of an object and hands it, or null when it is
 * absent, to the matching from_json.
 */
#include "app/store/json.h"

#include <cmath>
#include <limits>

namespace qo {

const char* json_kind_name(nlohmann::json const& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::object:
            return "object";
        case nlohmann::json::value_t::array:
            return "array";
        case nlohmann::json::value_t::string:
            return "string";
        case nlohmann::json::value_t::boolean:
            return "boolean";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return "number";
        default:
            return "binary";  // not produced by the text parser
    }
}

nlohmann::json parse_body(std::string const& body) {
    try {
        return nlohmann::json::parse(body);
    } catch (nlohmann::json::exception const& e) {
        // The library words it "[json.exception.parse_error.101] parse error at ..."
        // (a number too large for a double comes as out_of_range.406).
        std::string text = e.what();
        auto const bracket = text.find("] ");
        if (text.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos)
            text.erase(0, bracket + 2);
        if (text.rfind("parse error ", 0) == 0) text.erase(0, 12);
        throw std::invalid_argument("parse error - " + text);
    }
}

std::string print(nlohmann::json const& document) {
    // Non-ASCII text stays as UTF-8 rather than escapes, and invalid bytes become U+FFFD instead
    // of throwing.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

[[noreturn]] void out_of_int_range() { throw std::invalid_argument("number out of range"); }

[[noreturn]] void wrong_kind(const char* wanted, nlohmann::json const& value) {
    throw std::domain_error(std::string("type must be ") + wanted + ", but is " + json_kind_name(value));
}

// Held as long long so the comparisons with the int64 and uint64 values narrow nothing.
constexpr long long int_min = std::numeric_limits<int>::min();
constexpr long long int_max = std::numeric_limits<int>::max();

}  // namespace

int from_json(nlohmann::json const& value, qvx::mpl::type_is<int>) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_integer: {
            auto const v = value.get<std::int64_t>();
            if (v < int_min || v > int_max) out_of_int_range();
            return static_cast<int>(v);
        }
        case nlohmann::json::value_t::number_unsigned: {
            auto const v = value.get<std::uint64_t>();
            // For example, 7 returns 7 and 3000000000 throws.
            if (v > static_cast<std::uint64_t>(int_max)) out_of_int_range();
            return static_cast<int>(v);
        }
        case nlohmann::json::value_t::number_float: {
            double const d = value.get<double>();
            // Checked before narrowing: a double beyond float's range has no float value.
            if (!(d > -2147483904.0 && d < 2147483904.0)) out_of_int_range();
            float const cut = std::trunc(static_cast<float>(d));
            if (cut < -2147483648.0f || cut >= 2147483648.0f) out_of_int_range();
            return static_cast<int>(cut);
        }
        case nlohmann::json::value_t::string:
            try {
                // stoi reads a leading integer and ignores the rest, so "12px" gives 12. A string
                // with no leading digits lets stoi's own std::invalid_argument pass through.
                return std::stoi(value.get_ref<std::string const&>());
            } catch (std::out_of_range const&) {
                out_of_int_range();
            }
        default:
            wrong_kind("number", value);
    }
}

std::string from_json(nlohmann::json const& value, qvx::mpl::type_is<std::string>) {
    if (!value.is_string()) wrong_kind("string", value);
    std::string const& text = value.get_ref<std::string const&>();
    // Readers of the file (and C strings in general) would see the text cut at the NUL.
    if (text.find('\0') != std::string::npos)
        throw std::invalid_argument("string must not hold the character U+0000");
    return text;
}

bool from_json(nlohmann::json const& value, qvx::mpl::type_is<bool>) {
    if (!value.is_boolean()) wrong_kind("boolean", value);
    return value.get<bool>();
}

qvx::ex::optional<std::string> from_json(nlohmann::json const& value,
                                         qvx::mpl::type_is<qvx::ex::optional<std::string>>) {
    qvx::ex::optional<std::string> out;
    // Null, which is also how a missing member arrives, gives an empty optional. Anything else
    // must pass the string rules, so a number throws.
    if (value.is_null()) return out;
    out = from_json(value, qvx::mpl::type_is<std::string>{});
    return out;
}

template <class T>
T extract_field(nlohmann::json const& object, qvx::ex::basic_string_view<char> name,
                qvx::mpl::type_is<T> tag) {
    if (!object.is_object())
        throw std::domain_error(std::string("cannot use operator[] with ") + json_kind_name(object));
    auto const it = object.find(std::string(name.data(), name.size()));
    // A missing member is converted as null: an optional field comes out empty, while int, string
    // and bool throw "type must be ..., but is null".
    if (it == object.end()) return from_json(nlohmann::json(), tag);
    return from_json(*it, tag);
}

// Instantiated here for the four field types, matching the header's extern declarations.
template int extract_field(nlohmann::json const&, qvx::ex::basic_string_view<char>, qvx::mpl::type_is<int>);
template std::string extract_field(nlohmann::json const&, qvx::ex::basic_string_view<char>,
                                   qvx::mpl::type_is<std::string>);
template bool extract_field(nlohmann::json const&, qvx::ex::basic_string_view<char>, qvx::mpl::type_is<bool>);
template qvx::ex::optional<std::string> extract_field(nlohmann::json const&, qvx::ex::basic_string_view<char>,
                                                      qvx::mpl::type_is<qvx::ex::optional<std::string>>);

}  // namespace qo
