// Tests that need a real peer (a simulator built with Go, a browser). Where the
// peer is missing they skip on a developer's machine, with the reason; under
// CI=true they fail, so CI cannot turn green with its peer tests gone.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace test_support {

inline bool in_ci() {
    char const* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace test_support

// In a test body or SetUp(): returns from it when the peer is missing.
#define REQUIRE_PEER(present, what)                                                         \
    do {                                                                                    \
        if (!(present)) {                                                                   \
            if (::test_support::in_ci()) GTEST_FAIL() << (what) << " is missing (CI=true)"; \
            GTEST_SKIP() << (what) << " is missing";                                        \
        }                                                                                   \
    } while (false)
