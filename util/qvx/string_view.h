#pragma once

#include <cstddef>
#include <string>

namespace qvx {
namespace ex {

// Non-owning view of characters between two pointers; no terminating NUL needed.
template <typename CharT>
class basic_string_view {
  public:
    basic_string_view(CharT const* begin, CharT const* end) : _begin(begin), _end(end) {}

    basic_string_view(std::basic_string<CharT> const& s) : _begin(s.data()), _end(s.data() + s.size()) {}

    basic_string_view(CharT const* c_string)
        : _begin(c_string), _end(c_string + std::char_traits<CharT>::length(c_string)) {}

    CharT const* begin() const { return _begin; }
    CharT const* end() const { return _end; }
    CharT const* data() const { return _begin; }
    std::size_t size() const { return static_cast<std::size_t>(_end - _begin); }

  private:
    CharT const* _begin;
    CharT const* _end;
};

// Same length (up to the C string's NUL) and the same bytes.
bool operator==(basic_string_view<char> const& view, char const* c_string);

}  // namespace ex
}  // namespace qvx
