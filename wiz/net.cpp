#include "wiz/net.h"

#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace wiz {
namespace detail {

namespace {

// The I/O service and the one thread that runs its event loop; destruction
// stops the loop and joins the thread.
class service_thread {
  public:
    service_thread() : _work(boost::asio::make_work_guard(_service)), _thread([this] { run(); }) {}
    ~service_thread() {
        _work.reset();
        _service.stop();
        _thread.join();
    }
    service_thread(service_thread const&) = delete;
    service_thread& operator=(service_thread const&) = delete;

    boost::asio::io_service& service() { return _service; }

  private:
    void run() {
        _service.run();
        // TLS work on this thread left per-thread state in the TLS library
        // (error queue, random generators); only this thread can release it.
        OPENSSL_thread_stop();
    }

    boost::asio::io_service _service;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_service::executor_type>> _work;
    std::thread _thread;
};

std::shared_ptr<service_thread> start_service_thread() {
    // The TLS library frees its state in an exit handler that it registers
    // when first initialised. Initialising it here, before the static that
    // owns the thread is constructed, makes that handler run after the thread
    // has been stopped and joined; in the other order the thread's TLS state
    // would outlive the library and leak.
    OPENSSL_init_ssl(0, nullptr);
    return std::make_shared<service_thread>();
}

}  // namespace

std::shared_ptr<boost::asio::io_service> get_io_service() {
    static std::shared_ptr<service_thread> const owner = start_service_thread();
    // Channels share ownership, so one that outlives the static still has a
    // running service.
    return std::shared_ptr<boost::asio::io_service>(owner, &owner->service());
}

}  // namespace detail
}  // namespace wiz
