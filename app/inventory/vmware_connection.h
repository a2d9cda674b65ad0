// The one place where the service opens a logged-in connection to a vSphere endpoint.
#pragma once

#include "wiz/connection.h"

namespace qo {

struct hypervisor;

namespace detail {

// Opens a connection to the endpoint's "/sdk" (TLS without certificate checks when
// secureConnection is set) and logs in with the stored credentials. Port 0 stands for 443
// with TLS and 80 without; one outside 0 to 65535 is refused before any connection. The
// session is never logged out: it ends when the last copy of the connection is dropped.
wiz::Connection vmware_connection(hypervisor const& h);

}  // namespace detail
}  // namespace qo
