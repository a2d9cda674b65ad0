// The service's periodic poll, on an event loop and a thread of its own.
#pragma once

#include <string>
#include <thread>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>

namespace qo {
namespace detail {

// Runs qo::poll_hosts() one period after it starts and again one period after
// each poll has ended, so polls never overlap. A poll that throws is logged
// ("Poll failed: " and its text) and the cycle goes on.
class poll_timer {
  public:
    // period: a duration text, hours:minutes:seconds.fraction ("00:15:00.0").
    explicit poll_timer(std::string period);
    ~poll_timer();
    poll_timer(poll_timer const&) = delete;
    poll_timer& operator=(poll_timer const&) = delete;

    // Cancels a pending wait and joins the thread: a poll in progress ends
    // first, and no further poll starts. Later calls do nothing.
    void stop();

  private:
    void arm();

    std::string _period;
    boost::asio::io_service _loop;
    boost::asio::deadline_timer _timer;
    std::thread _thread;
};

}  // namespace detail
}  // namespace qo
