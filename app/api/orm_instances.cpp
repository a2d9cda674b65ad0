// The entity store and REST resource of every entity, compiled once here.
#include "app/store/account.h"
#include "app/api/orm_route.h"
#include "app/inventory/hypervisor.h"
#include "app/store/host.h"
#include "app/store/notification_email.h"
#include "app/store/orm.h"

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
