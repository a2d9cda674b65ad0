// A notification e-mail address kept for clients; the service sends no mail itself.
#pragma once

#include <string>

#include "app/store/entity_fields.h"

namespace qo {

struct notification_email {
    int id = 0;
    std::string address;

    static constexpr const char* table_name = "notificationEmails";
    static constexpr auto fields() {
        return std::make_tuple(detail::field("id", &notification_email::id),
                               detail::field("address", &notification_email::address));
    }
};

}  // namespace qo
