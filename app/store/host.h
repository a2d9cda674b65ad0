// A host system listed from a hypervisor endpoint.
#pragma once

#include <string>

#include "app/store/entity_fields.h"
#include "util/qvx/optional.h"

namespace soci {
class session;
}

namespace qo {

struct host {
    int id = 0;
    std::string name;
    std::string ident;
    int num_sockets = 0;
    int hypervisor = 0;  // id of the owning hypervisor row
    qvx::ex::optional<std::string> lastContactTime;

    static constexpr const char* table_name = "hostSystems";
    static constexpr auto fields() {
        return std::make_tuple(detail::field("id", &host::id), detail::field("name", &host::name),
                               detail::field("ident", &host::ident),
                               detail::field("num_sockets", &host::num_sockets),
                               detail::field("hypervisor", &host::hypervisor),
                               detail::field("lastContactTime", &host::lastContactTime));
    }

    struct meta {
        // Own creation statement: the hypervisor column is a cascading foreign key.
        static void ensure_table(soci::session& session);
    };
};

}  // namespace qo
