// A fresh database for tests that drive the entity store in-process (in the test process's own data
// directory, see data_directory_main.cpp).
#pragma once

#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/inventory/hypervisor.h"
#include "app/store/account.h"
#include "app/store/database.h"
#include "app/store/host.h"
#include "app/store/notification_email.h"
#include "app/store/orm.h"

class store_db : public ::testing::Test {
  protected:
    // Tables are created once per process, so the file is removed once per process and
    // the rows are emptied before every test.
    static void SetUpTestSuite() {
        static bool const removed = [] {
            std::string const path = qo::database_path();
            std::remove(path.c_str());
            std::remove((path + "-journal").c_str());
            return true;
        }();
        (void)removed;
    }

    void SetUp() override {
        // hostSystems refers to hypervisors, which must exist before its rows are touched.
        qo::detail::orm_base<qo::hypervisor>::ensure_table();
        empty<qo::host>();
        empty<qo::hypervisor>();
        empty<qo::notification_email>();
        empty<qo::account>();
    }

    template <class E>
    static void empty() {
        qo::detail::orm_base<E>::session() << (std::string("DELETE FROM ") + E::table_name);
    }

    // A plain connection of its own, as another tool would open the file.
    static std::unique_ptr<soci::session> raw() {
        return std::make_unique<soci::session>(*soci::factory_sqlite3(), qo::database_path());
    }

    // The first column of the first row of a query, as text.
    static std::string scalar(soci::session& s, std::string const& sql) {
        std::string text;
        s << sql, soci::into(text);
        return text;
    }
};
