/*
 * Compares a char view with a C string by length and bytes.
 */
#include "util/qvx/string_view.h"

#include <cstring>

namespace qvx {
namespace ex {

bool operator==(basic_string_view<char> const& view, char const* c_string) {
    std::size_t const n = std::strlen(c_string);
    // memcmp is skipped for empty strings, whose view pointers may be null.
    return view.size() == n && (n == 0 || std::memcmp(view.data(), c_string, n) == 0);
}

}  // namespace ex
}  // namespace qvx
