// Replacement of one hypervisor's host rows.
#pragma once

#include <vector>

#include "app/store/host.h"

namespace qo {
namespace detail {

// Deletes every host row of the hypervisor and inserts `rows` in their place, as one
// write: readers see the old rows or the new ones, and two listings of one hypervisor
// never leave both sets behind.
void replace_host_rows(int hypervisor_id, std::vector<host> const& rows);

}  // namespace detail
}  // namespace qo
