// The periodic poll of every registered hypervisor.
#pragma once

#include <vector>

#include "app/store/host.h"

namespace qo {

// Tests every hypervisor's connection and deletes hosts not listed for more than three days.
void poll_hosts();

namespace detail {

// The host rows not listed for more than three days, as read now; logs what it finds old.
std::vector<host> hosts_to_age_out();

// Deletes one row that hosts_to_age_out() gave, unless it has been rewritten since.
void age_out(host const& judged);

}  // namespace detail
}  // namespace qo
