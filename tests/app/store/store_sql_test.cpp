// The SQL texts the entity store composes from each entity's field list.
#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/inventory/hypervisor.h"
#include "app/store/account.h"
#include "app/store/host.h"
#include "app/store/notification_email.h"
#include "app/store/orm.h"

namespace {

using qo::detail::orm_base;

// Holds the six statements composed for one entity, so one call can compare a whole set.
struct statement_texts {
    std::string create, insert, update_full, select, list, remove;
};

template <class E>
statement_texts texts_of() {
    using store = orm_base<E>;
    // Each text comes from a static function of orm_base<E>. The per-row statements all get id 7,
    // which is why every expected text ends in "WHERE id=7". The list statement takes no id.
    return {store::_create_table_sql(), store::_insert_sql(), store::_update_full_sql(7),
            store::_select_sql(7),      store::_list_sql(),   store::_delete_sql(7)};
}

// EXPECT rather than ASSERT, so a mismatch in one statement still lets the other five be checked
// and reported.
void expect_texts(statement_texts const& got, statement_texts const& want) {
    EXPECT_EQ(got.create, want.create);
    EXPECT_EQ(got.insert, want.insert);
    EXPECT_EQ(got.update_full, want.update_full);
    EXPECT_EQ(got.select, want.select);
    EXPECT_EQ(got.list, want.list);
    EXPECT_EQ(got.remove, want.remove);
}

TEST(StoreSql, StatementsPerEntity) {
    // The expected texts show the composition rules. CREATE puts id first as INTEGER NOT NULL
    // PRIMARY KEY, then each field in declared order, and lastStatus alone has no NOT NULL. INSERT
    // leaves out id and has no space before VALUES. The full UPDATE also sets id. The list
    // statement selects only ids.
    expect_texts(texts_of<qo::hypervisor>(),
                 {"CREATE TABLE IF NOT EXISTS hypervisors ( id INTEGER NOT NULL PRIMARY KEY,name "
                  "VARCHAR(1024) NOT NULL,hostname VARCHAR(1024) NOT NULL,port INTEGER NOT NULL,username "
                  "VARCHAR(1024) NOT NULL,password VARCHAR(1024) NOT NULL,type VARCHAR(1024) NOT "
                  "NULL,secureConnection INTEGER NOT NULL,lastStatus VARCHAR(1024) )",
                  "INSERT INTO "
                  "hypervisors(name,hostname,port,username,password,type,secureConnection,lastStatus)VALUES "
                  "(:name,:hostname,:port,:username,:password,:type,:secureConnection,:lastStatus)",
                  "UPDATE hypervisors SET "
                  "id=:id,name=:name,hostname=:hostname,port=:port,username=:username,password=:password,"
                  "type=:type,secureConnection=:secureConnection,lastStatus=:lastStatus WHERE id=7",
                  "SELECT * FROM hypervisors WHERE id=7", "SELECT id FROM hypervisors",
                  "DELETE FROM hypervisors WHERE id=7"});
    // Here hypervisor is a plain INTEGER NOT NULL column, without the REFERENCES clause that the
    // schema test further down finds in the stored table.
    expect_texts(texts_of<qo::host>(),
                 {"CREATE TABLE IF NOT EXISTS hostSystems ( id INTEGER NOT NULL PRIMARY KEY,name "
                  "VARCHAR(1024) NOT NULL,ident VARCHAR(1024) NOT NULL,num_sockets INTEGER NOT "
                  "NULL,hypervisor INTEGER NOT NULL,lastContactTime VARCHAR(1024) )",
                  "INSERT INTO hostSystems(name,ident,num_sockets,hypervisor,lastContactTime)VALUES "
                  "(:name,:ident,:num_sockets,:hypervisor,:lastContactTime)",
                  "UPDATE hostSystems SET "
                  "id=:id,name=:name,ident=:ident,num_sockets=:num_sockets,hypervisor=:hypervisor,"
                  "lastContactTime=:lastContactTime WHERE id=7",
                  "SELECT * FROM hostSystems WHERE id=7", "SELECT id FROM hostSystems",
                  "DELETE FROM hostSystems WHERE id=7"});
    expect_texts(texts_of<qo::notification_email>(),
                 {"CREATE TABLE IF NOT EXISTS notificationEmails ( id INTEGER NOT NULL PRIMARY "
                  "KEY,address VARCHAR(1024) NOT NULL )",
                  "INSERT INTO notificationEmails(address)VALUES (:address)",
                  "UPDATE notificationEmails SET id=:id,address=:address WHERE id=7",
                  "SELECT * FROM notificationEmails WHERE id=7", "SELECT id FROM notificationEmails",
                  "DELETE FROM notificationEmails WHERE id=7"});
    expect_texts(
        texts_of<qo::account>(),
        {"CREATE TABLE IF NOT EXISTS accounts ( id INTEGER NOT NULL PRIMARY "
         "KEY,passwordHash VARCHAR(1024) NOT NULL )",
         "INSERT INTO accounts(passwordHash)VALUES (:passwordHash)",
         "UPDATE accounts SET id=:id,passwordHash=:passwordHash WHERE id=7",
         "SELECT * FROM accounts WHERE id=7", "SELECT id FROM accounts", "DELETE FROM accounts WHERE id=7"});
}

// The id is written into the text as decimal digits rather than bound as a parameter, so it
// appears exactly as given.
TEST(StoreSql, IdTextIsPlainDecimal) {
    using store = orm_base<qo::notification_email>;
    EXPECT_EQ(store::_select_sql(-3), "SELECT * FROM notificationEmails WHERE id=-3");
    EXPECT_EQ(store::_delete_sql(0), "DELETE FROM notificationEmails WHERE id=0");
    // 2147483647 is the largest 32-bit signed value, and it is printed in full with no separators.
    EXPECT_EQ(store::_update_full_sql(2147483647),
              "UPDATE notificationEmails SET id=:id,address=:address WHERE id=2147483647");
}

// The partial SET expression keeps only those keys of a JSON object that are entity fields, and
// writes them in field order rather than in JSON order.
TEST(StoreSql, PartialSetExpressionFollowsFieldOrder) {
    using store = orm_base<qo::hypervisor>;
    // In the first case "color" is not a field and is dropped, and name comes out before
    // secureConnection. In the third, a null value still counts and id leads. An array or a string
    // gives "".
    struct {
        const char* members;
        const char* expr;
    } const cases[] = {
        {R"({"secureConnection":true,"color":"red","name":"lab"})",
         "name=:name,secureConnection=:secureConnection"},
        {R"({"id":9})", "id=:id"},
        {R"({"lastStatus":null,"port":1,"id":2})", "id=:id,port=:port,lastStatus=:lastStatus"},
        {R"({})", ""},
        {R"({"colour":"red"})", ""},
        {R"([1,2])", ""},
        {R"("name")", ""},
    };
    for (auto const& c : cases) {
        auto const members = nlohmann::json::parse(c.members);
        // The JSON text is streamed into the failure message so a report shows which case failed.
        EXPECT_EQ(store::_create_partial_set_expr(members), c.expr) << c.members;
    }
    // _update_partial_sql places the given expression verbatim between SET and WHERE.
    EXPECT_EQ(store::_update_partial_sql("name=:name,secureConnection=:secureConnection", 7),
              "UPDATE hypervisors SET name=:name,secureConnection=:secureConnection WHERE id=7");
}

// ensure_table creates hostSystems from its own statement, not from the text _create_table_sql
// composes.
TEST(StoreSql, HostTableHasItsOwnStatement) {
    // The statement as SQLite keeps it in its schema shows the column list verbatim.
    soci::session session(*soci::factory_sqlite3(), ":memory:");
    // ":memory:" gives this session a fresh, empty database, so the table can only come from
    // ensure_table.
    qo::host::meta::ensure_table(session);
    std::string stored;
    session << "SELECT sql FROM sqlite_master WHERE name='hostSystems'", soci::into(stored);
    // pad is the newline and indentation between the columns of that statement, and it must match
    // character for character.
    std::string const pad = "\n            ";
    EXPECT_EQ(stored, "CREATE TABLE hostSystems(" + pad + "id INTEGER PRIMARY KEY," + pad +
                          "name VARCHAR(1024)," + pad + "ident VARCHAR(1024)," + pad +
                          "num_sockets INTEGER," + pad +
                          "hypervisor INTEGER REFERENCES hypervisors(id) ON DELETE CASCADE," + pad +
                          "lastContactTime VARCHAR(1024)" + pad + ")");
}

}  // namespace
