/*
 * Answers whether one directory equals or lies inside another by resolving each absolute path
 * through its existing, searchable parts, appending the rest lexically, and comparing the texts.
 */
#include "tests/support/within_directory.h"

#include <system_error>
#include <utility>

namespace test_support {
namespace {

// The longest leading part of `p` that resolves, resolved, followed by the rest as written, normalized.
std::string resolved(std::filesystem::path const& p) {
    std::filesystem::path real;
    auto part = p.begin();
    for (; part != p.end(); ++part) {
        std::error_code error;
        auto next = std::filesystem::canonical(real / *part, error);
        if (error) break;
        real = std::move(next);
    }
    for (; part != p.end(); ++part) real /= *part;
    std::string text = real.lexically_normal();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

bool within_directory(std::string const& directory, std::filesystem::path const& own) {
    try {
        std::string const given = resolved(std::filesystem::absolute(directory));
        std::string const reference = resolved(std::filesystem::absolute(own));
        // Appending "/" keeps "/opt/lib2" from counting as inside "/opt/lib"; a filesystem_error
        // from absolute() answers true.
        return given == reference || given.rfind(reference + "/", 0) == 0;
    } catch (std::filesystem::filesystem_error const&) {
        return true;
    }
}

}  // namespace test_support
