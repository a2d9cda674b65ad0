// A directory of a test's own under the system's temporary directory ($TMPDIR, else /tmp), removed
// with everything in it when the object goes.
//
//   test_support::temporary_directory data("vemmick-data");
//   data.path()   // "/tmp/vemmick-data-Ab12Cd"
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

class temporary_directory {
  public:
    explicit temporary_directory(std::string const& prefix = "vemmick-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path_ = name.data();
    }
    ~temporary_directory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    temporary_directory(temporary_directory const&) = delete;
    temporary_directory& operator=(temporary_directory const&) = delete;

    std::string const& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace test_support
