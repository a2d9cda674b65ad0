// One cycle of the periodic poll: test every endpoint, age out hosts not listed for three days.
#include "app/inventory/poll.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "app/inventory/hypervisor.h"
#include "app/inventory/contact_time.h"
#include "app/store/database.h"
#include "app/store/host.h"
#include "app/store/kept_statements.h"
#include "app/store/orm.h"
#include "web/log.h"

namespace qo {

namespace {

constexpr std::int64_t report_after_ns = 10'000'000'000;
constexpr std::int64_t remove_after_ns = 259'200'000'000'000;  // three days

}  // namespace

namespace detail {

std::vector<host> hosts_to_age_out() {
    std::vector<host> old;
    for (host const& h : orm_base<host>::all()) {
        if (!h.lastContactTime.has_value()) {
            web::log_warning("No last contact time for host " + h.name + " (Cannot poll)");
            continue;
        }
        unsigned long long contact = 0;
        try {
            contact = std::stoull(h.lastContactTime.get());
        } catch (std::exception const&) {
            // Clients may store any text here through the REST API; one bad row must
            // not keep the other hosts from being aged.
            web::log_warning("Unreadable last contact time for host " + h.name + " (Cannot poll)");
            continue;
        }
        auto const age = contact_age_ns(contact, wall_clock_now_ns(), monotonic_now_ns());
        if (age <= report_after_ns) continue;
        web::log_info("Last contact with " + h.name + " was " + std::to_string(age / 1'000'000'000) +
                      " seconds ago.");
        if (age > remove_after_ns) {
            web::log_warning("Last contact with " + h.name + " more than three days prior.");
            old.push_back(h);
        }
    }
    return old;
}

// Ids are reused: a listing that replaced the rows since they were read may have given this id to a
// fresh row. Only the row that still holds the contact time it was judged by goes, in one statement.
void age_out(host const& judged) {
    static std::string const removal =
        std::string("DELETE FROM ") + host::table_name + " WHERE id=:id AND lastContactTime=:contact";
    orm_base<host>::ensure_table();
    keep_trying_runner{} << [&](soci::session& s) {
        return statements_of(s).execute(removal, [&](soci::values& values) {
            values.set("id", judged.id);
            values.set("contact", judged.lastContactTime.get());
        });
    };
}

}  // namespace detail

void poll_hosts() {
    {
        std::vector<hypervisor> const hypervisors = detail::orm_base<hypervisor>::all();
        for (hypervisor const& h : hypervisors) {
            web::log_info("Refreshing information for Hypervisor: " + h.name);
            h.refresh_last_status();
        }
    }
    for (host const& h : detail::hosts_to_age_out()) detail::age_out(h);
}

}  // namespace qo
