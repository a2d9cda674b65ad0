#include "app/inventory/host_rows.h"

#include <soci/soci.h>

#include <string>

#include "app/store/database.h"
#include "app/store/orm.h"

namespace qo {
namespace detail {

void replace_host_rows(int hypervisor_id, std::vector<host> const& rows) {
    orm_base<host>::ensure_table();
    std::string const removal = "DELETE FROM hostSystems WHERE hypervisor=" + std::to_string(hypervisor_id);
    // One write: the removal and the inserts are committed together or not at all.
    keep_trying_runner{} << [&](soci::session& s) {
        s << removal;
        for (host const& row : rows) orm_base<host>::_insert_on(s, row);
    };
}

}  // namespace detail
}  // namespace qo
