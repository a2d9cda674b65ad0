// The dashboard account: one row (id 1) holding the hash of the dashboard password.
#pragma once

#include <string>

#include "app/store/entity_fields.h"

namespace qo {

struct account {
    int id = 0;
    std::string passwordHash;

    static constexpr const char* table_name = "accounts";
    static constexpr auto fields() {
        return std::make_tuple(detail::field("id", &account::id),
                               detail::field("passwordHash", &account::passwordHash));
    }
};

}  // namespace qo
