// Shared set-up of the in-process inventory tests: the database file (in the test process's own data
// directory, see data_directory_main.cpp) with empty tables, hypervisor rows of chosen kinds and a
// capture of the log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace qo_test {

class DatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override { clear_tables(); }
    void TearDown() override { clear_tables(); }

    static void clear_tables();

    // Inserts a hypervisor row (password stored encrypted, as the REST API does)
    // without listing its hosts; returns its id.
    static int add_hypervisor(std::string const& name, std::string const& type, std::string const& hostname,
                              int port, std::string const& username = "user",
                              std::string const& password = "pass", bool secure = false);

    // Everything written to the log (standard error) while f runs.
    template <typename F>
    static std::string capture_log(F&& f) {
        ::testing::internal::CaptureStderr();
        try {
            std::forward<F>(f)();
        } catch (...) {
            ::testing::internal::GetCapturedStderr();
            throw;
        }
        return ::testing::internal::GetCapturedStderr();
    }
};

}  // namespace qo_test
