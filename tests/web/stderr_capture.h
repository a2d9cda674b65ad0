// What the process writes to stderr, collected into a file while a capture lives.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace test_web {

// Collects what the process writes to stderr while it lives.
class stderr_capture {
  public:
    stderr_capture() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        std::string path = (std::filesystem::temp_directory_path() / "web-test-stderr-XXXXXX").string();
        int const fd = ::mkstemp(path.data());
        if (saved_ < 0 || fd < 0) throw std::runtime_error("cannot collect stderr");
        path_ = path;
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~stderr_capture() {
        restore();
        ::unlink(path_.c_str());
    }
    stderr_capture(const stderr_capture&) = delete;
    stderr_capture& operator=(const stderr_capture&) = delete;

    // What was written so far.
    std::string text() const {
        std::ifstream in(path_);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Gives stderr back and returns what was written to it.
    std::string release() {
        restore();
        return text();
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    std::string path_;
};

}  // namespace test_web
