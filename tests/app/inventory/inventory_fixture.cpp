/*
 * Supports the DatabaseTest fixture. clear_tables makes sure both tables exist and then empties
 * them, hosts before hypervisors. add_hypervisor writes one hypervisor row straight through the
 * ORM insert, with the password encrypted, and returns the new row's id.
 */
#include "tests/app/inventory/inventory_fixture.h"

#include "app/inventory/hypervisor.h"
#include "app/secrets/encryption.h"
#include "app/store/database.h"
#include "app/store/host.h"
#include "app/store/orm.h"

namespace qo_test {

void DatabaseTest::clear_tables() {
    // The host table refers to the hypervisor table, which must exist first.
    qo::detail::orm_base<qo::hypervisor>::ensure_table();
    qo::detail::orm_base<qo::host>::ensure_table();
    qo::detail::keep_trying_runner{} << [](soci::session& s) {
        // Host rows are deleted before the hypervisor rows they refer to.
        s << "DELETE FROM hostSystems";
        s << "DELETE FROM hypervisors";
    };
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
