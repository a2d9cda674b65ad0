// The main of the tests that open the service's database or key file in process: each test process
// keeps both in a temporary directory of its own, removed at its end, so tests never touch the
// service's real files and may run at the same time.
#include <gtest/gtest.h>

#include "app/secrets/master_key.h"
#include "app/store/database.h"
#include "tests/support/temporary_directory.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    test_support::temporary_directory const data("vemmick-data");
    // Before any test opens either file.
    qo::detail::set_database_path(data.path() + "/main.db");
    qo::detail::set_master_key_path(data.path() + "/master.key");
    return RUN_ALL_TESTS();
}
