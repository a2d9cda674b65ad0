/*
 * Builds the service: register_routes adds the links, login, entity, language, file and redirect
 * routes to a router. run then starts the poll timer and serves until a stop is requested. The
 * poll thread is stopped before run returns and before it rethrows a failure to bind.
 * use_data_directory only points the database and key-file paths at another directory.
 */
#include "app/api/run.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "app/api/login.h"
#include "app/api/orm_route.h"
#include "app/api/poll_timer.h"
#include "app/api/resources.h"
#include "app/api/routes.h"
#include "app/inventory/hypervisor.h"
#include "app/secrets/master_key.h"
#include "app/store/database.h"
#include "app/store/host.h"
#include "app/store/notification_email.h"
#include "web/app.h"
#include "web/log.h"

namespace qo {

namespace {

// Read by poll_timer as hours:minutes:seconds.fraction, so this is fifteen minutes.
constexpr const char* poll_period = "00:15:00.0";

constexpr std::uint32_t get_only = web::bit(web::method::Get);

}  // namespace

namespace detail {

void register_routes(web::router& app) {
    using web::method;
    app.add("/api", web::bit(method::Get) | web::bit(method::Head),
            [](const web::request& req, const web::params&) { return handle_api_links(req); });

    // PATCH writes the account; GET reads it when the password is not known yet.
    app.add(
        "/api/login", web::bit(method::Get) | web::bit(method::Post) | web::bit(method::Patch),
        [](const web::request& req, const web::params&) {
            // The no_cache call sits inside without_waiting, so a request that is run again on the
            // blocking pool still gets the header.
            return without_waiting([&] { return no_cache(handle_login(req)); });
        },
        web::bit(method::Patch));

    // Each attach adds that entity's collection, item and action routes under "/api/" plus its
    // table name.
    detail::orm_route_base<hypervisor, true>::attach(app);
    detail::orm_route_base<notification_email, true>::attach(app);
    detail::orm_route_base<host, true>::attach(app);

    app.add("/echoLanguage", get_only,
            [](const web::request& req, const web::params&) { return handle_echo_language(req); });
    // The captured path is passed unchanged; handle_resource shrinks runs of "/", strips the outer
    // ones and falls back to index.html.
    app.add("/<path>", get_only,
            [](const web::request&, const web::params& p) { return handle_resource(p.string(0)); });
    app.add("/", get_only,
            [](const web::request& req, const web::params&) { return handle_root_redirect(req); });
}

}  // namespace detail

void run(web::stop_handle& stop, std::uint16_t port) {
    web::router app;
    detail::register_routes(app);

    // The first poll is due one period after start-up.
    detail::poll_timer polling(poll_period);

    web::server_options options;
    options.port = port;
    // Sixteen threads serve connections.
    options.threads = 16;
    try {
        web::serve(app, options, stop);
    } catch (const std::system_error& e) {
        web::log_error(e.what());
        // Stopping here lets the poll thread end before the error leaves run; the destructor's own
        // stop then does nothing because the thread is no longer joinable.
        polling.stop();
        throw;
    }
    // Waits for a poll in progress to finish, so no poll is still running when run returns.
    polling.stop();
}

namespace detail {

void use_data_directory(std::string const& directory) {
    // For example, "/tmp/t" gives "/tmp/t/main.db" and "/tmp/t/master.key".
    set_database_path(directory + "/main.db");
    set_master_key_path(directory + "/master.key");
}

}  // namespace detail
}  // namespace qo
