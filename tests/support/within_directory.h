// Whether a directory given to the service built for tests lies in the service's own, which it refuses.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// True when `directory` is `own` or lies inside it, after resolving what can be resolved of either path
// (and when that cannot be told). A part that cannot be looked into, such as an installed service's
// directory closed to the user who tests, ends what is resolved as a part that does not exist does.
bool within_directory(std::string const& directory, std::filesystem::path const& own);

}  // namespace test_support
