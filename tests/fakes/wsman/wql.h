#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The two WQL shapes the fake server understands:
//   SELECT * FROM Class [WHERE Property = 'literal']
//   ASSOCIATORS OF {Class.Key="value"[,Key="value"]} WHERE ResultClass=Class
namespace wsfake {

struct wql_query {
    bool associators = false;
    std::string class_name;
    std::optional<std::pair<std::string, std::string>> where;  // property, unescaped value
    std::vector<std::pair<std::string, std::string>> keys;     // of the source object
    std::string result_class;
};

// None when the text is not one of the two shapes.
std::optional<wql_query> parse_wql(std::string const& text);

// WQL compares strings without regard to case.
bool wql_equal(std::string const& a, std::string const& b);

}  // namespace wsfake
