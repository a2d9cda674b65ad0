#include "app/api/run.h"

#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/time_parsers.hpp>
#include <boost/system/system_error.hpp>

#include "app/api/login.h"
#include "app/api/orm_route.h"
#include "app/api/resources.h"
#include "app/api/routes.h"
#include "app/inventory/hypervisor.h"
#include "app/inventory/poll.h"
#include "app/store/host.h"
#include "app/store/notification_email.h"
#include "web/app.h"
#include "web/log.h"

namespace qo {

namespace {

constexpr const char* poll_period = "00:15:00.0";

constexpr std::uint32_t get_only = web::bit(web::method::Get);

void register_routes(web::router& app) {
    using web::method;
    app.add("/api", web::bit(method::Get) | web::bit(method::Head),
            [](const web::request& req, const web::params&) { return handle_api_links(req); });

    app.add("/api/login", web::bit(method::Get) | web::bit(method::Post) | web::bit(method::Patch),
            [](const web::request& req, const web::params&) { return no_cache(handle_login(req)); });

    detail::orm_route_base<hypervisor, true>::attach(app);
    detail::orm_route_base<notification_email, true>::attach(app);
    detail::orm_route_base<host, true>::attach(app);

    app.add("/echoLanguage", get_only,
            [](const web::request& req, const web::params&) { return handle_echo_language(req); });
    app.add("/<path>", get_only,
            [](const web::request&, const web::params& p) { return handle_resource(p.string(0)); });
    app.add("/", get_only,
            [](const web::request& req, const web::params&) { return handle_root_redirect(req); });
}

// A poll that fails must not end the service: report it and keep the cycle going.
void poll_once() {
    try {
        poll_hosts();
    } catch (const std::exception& e) {
        web::log_error(std::string("Poll failed: ") + e.what());
    } catch (...) {
        web::log_error("Poll failed: unknown error");
    }
}

}  // namespace

void run() {
    web::router app;
    register_routes(app);

    boost::asio::io_service poll_loop;
    boost::asio::deadline_timer poll_timer(poll_loop);
    // Each poll starts one period after the previous one ended; a cancelled wait ends the cycle.
    std::function<void()> rearm = [&poll_timer, &rearm] {
        poll_timer.expires_from_now(boost::posix_time::duration_from_string(poll_period));
        poll_timer.async_wait([&rearm](const boost::system::error_code& ec) {
            if (ec == boost::asio::error::operation_aborted) return;
            poll_once();
            rearm();
        });
    };
    rearm();

    std::thread poll_thread([&poll_loop] {
        boost::system::error_code ec;
        poll_loop.run(ec);
        if (ec) throw boost::system::system_error(ec);
    });

    // Cancel on the poll thread itself, so it never races with a re-arm at the end of a poll.
    auto stop_polling = [&] {
        boost::asio::post(poll_loop, [&] {
            poll_timer.cancel();
            poll_loop.stop();
        });
        poll_thread.join();
    };

    web::server_options options;
    options.port = 8282;
    options.threads = 16;
    try {
        web::serve(app, options);
    } catch (const std::system_error& e) {
        web::log_error(e.what());
        stop_polling();
        throw;
    }
    stop_polling();
}

}  // namespace qo
