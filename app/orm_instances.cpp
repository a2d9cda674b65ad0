// The entity store and REST resource of every entity, compiled once here.
#include "app/account.h"
#include "app/host.h"
#include "app/hypervisor.h"
#include "app/notification_email.h"
#include "app/orm.h"
#include "app/orm_route.h"

namespace qo {
namespace detail {

template struct orm_base<account, true>;
template struct orm_base<hypervisor, true>;
template struct orm_base<host, true>;
template struct orm_base<notification_email, true>;

template struct orm_route_base<hypervisor, true>;
template struct orm_route_base<notification_email, true>;
template struct orm_route_base<host, true>;

}  // namespace detail
}  // namespace qo
