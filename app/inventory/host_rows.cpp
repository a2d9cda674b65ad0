#include "app/inventory/host_rows.h"

#include <string>

#include <soci/soci.h>

#include "app/store/database.h"
#include "app/store/orm.h"

namespace qo {
namespace detail {

void replace_host_rows(int hypervisor_id, std::vector<host> const& rows) {
    auto session = orm_base<host>::new_session();
    std::string const removal = "DELETE FROM hostSystems WHERE hypervisor=" + std::to_string(hypervisor_id);
    keep_trying_runner{} << [&] {
        soci::transaction transaction(*session);
        *session << removal;
        for (host const& row : rows) orm_base<host>::_insert_on(*session, row);
        transaction.commit();
    };
}

}  // namespace detail
}  // namespace qo
