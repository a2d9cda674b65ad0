/*
 * Creates the hostSystems table if it is absent. It has its own statement so that the hypervisor
 * column references hypervisors(id), and deleting a hypervisor row deletes its hosts.
 */
#include <soci/soci.h>

#include <string>

#include "app/store/host.h"

namespace qo {

void host::meta::ensure_table(soci::session& session) {
    static const char* const columns[] = {
        "id INTEGER PRIMARY KEY",
        "name VARCHAR(1024)",
        "ident VARCHAR(1024)",
        "num_sockets INTEGER",
        "hypervisor INTEGER REFERENCES hypervisors(id) ON DELETE CASCADE",
        "lastContactTime VARCHAR(1024)",
    };
    // Each column goes on its own line, with a comma before every column but the first.
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + table_name + "(";
    bool first = true;
    for (const char* column : columns) {
        if (!first) sql += ",";
        sql += "\n            ";
        sql += column;
        first = false;
    }
    sql += "\n            )";
    session << sql;
}

}  // namespace qo
