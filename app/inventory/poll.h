// The periodic poll of every registered hypervisor.
#pragma once

namespace qo {

// Tests every hypervisor's connection and deletes hosts not listed for more than three days.
void poll_hosts();

}  // namespace qo
