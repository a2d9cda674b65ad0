#include "app/api/poll_timer.h"

#include <exception>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/time_parsers.hpp>
#include <boost/system/system_error.hpp>

#include "app/inventory/poll.h"
#include "web/log.h"

namespace qo {
namespace detail {

namespace {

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

poll_timer::poll_timer(std::string period) : _period(std::move(period)), _timer(_loop) {
    arm();
    _thread = std::thread([this] {
        boost::system::error_code ec;
        _loop.run(ec);
        if (ec) throw boost::system::system_error(ec);
    });
}

poll_timer::~poll_timer() { stop(); }

// Each poll starts one period after the previous one ended; a cancelled wait ends the cycle.
void poll_timer::arm() {
    _timer.expires_from_now(boost::posix_time::duration_from_string(_period));
    _timer.async_wait([this](const boost::system::error_code& ec) {
        if (ec == boost::asio::error::operation_aborted) return;
        poll_once();
        arm();
    });
}

void poll_timer::stop() {
    if (!_thread.joinable()) return;
    // Cancel on the poll thread itself, so it never races with a re-arm at the end of a poll.
    boost::asio::post(_loop, [this] {
        _timer.cancel();
        _loop.stop();
    });
    _thread.join();
}

}  // namespace detail
}  // namespace qo
