#include "tests/app/inventory/inventory_fixture.h"

#include <chrono>
#include <thread>

#include "app/inventory/hypervisor.h"
#include "app/secrets/encryption.h"
#include "app/store/database.h"
#include "app/store/host.h"
#include "app/store/orm.h"

namespace qo_test {

void DatabaseTest::clear_tables() {
    // The first session of a process creates the host table without retrying on a
    // busy file; another process using the database may make that attempt fail.
    for (int attempt = 0;; ++attempt) {
        try {
            // The host table refers to the hypervisor table, which must exist first.
            auto hypervisors = qo::detail::orm_base<qo::hypervisor>::new_session();
            auto hosts = qo::detail::orm_base<qo::host>::new_session();
            qo::detail::keep_trying_runner{} << [&] { *hosts << "DELETE FROM hostSystems"; };
            qo::detail::keep_trying_runner{} << [&] { *hypervisors << "DELETE FROM hypervisors"; };
            return;
        } catch (soci::sqlite3_soci_error const& e) {
            if (!qo::detail::is_busy_or_locked(e.result()) || attempt == 50) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

int DatabaseTest::add_hypervisor(std::string const& name, std::string const& type,
                                 std::string const& hostname, int port, std::string const& username,
                                 std::string const& password, bool secure) {
    qo::hypervisor h;
    h.name = name;
    h.hostname = hostname;
    h.port = port;
    h.username = username;
    h.password = qo::detail::encrypt_pass(password);
    h.type = type;
    h.secureConnection = secure;
    return qo::detail::orm_base<qo::hypervisor>::_insert_impl(h);
}

}  // namespace qo_test
