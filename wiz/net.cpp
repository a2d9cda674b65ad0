#include "wiz/net.h"

#include <mutex>
#include <thread>

#include <openssl/crypto.h>

namespace wiz {
namespace detail {

namespace {

struct service_manager_t {
    std::thread thread;
    boost::asio::io_service service;
    std::unique_ptr<boost::asio::io_service::work> work;

    ~service_manager_t() {
        work.reset();
        service.stop();
        if (thread.joinable()) thread.join();
    }
};

std::shared_ptr<service_manager_t> global_service;
std::mutex service_lock;

void run_service() {
    std::shared_ptr<service_manager_t> manager;
    {
        std::lock_guard<std::mutex> guard(service_lock);
        manager = global_service;
    }
    boost::asio::io_service& service = manager->service;
    manager->work.reset(new boost::asio::io_service::work(service));
    // From here on the static pointer is the last owner, so static
    // destruction stops and joins this thread.
    service.post([holder = std::make_shared<std::shared_ptr<service_manager_t>>(std::move(manager))]() mutable {
        holder->reset();
    });
    service.run();
    // TLS work on this thread left per-thread state in the TLS library.
    OPENSSL_thread_stop();
}

}  // namespace

std::shared_ptr<boost::asio::io_service> get_io_service() {
    // Every look happens under the lock: the pointer is read and written by
    // several threads.
    std::lock_guard<std::mutex> guard(service_lock);
    if (!global_service) {
        auto manager = std::make_shared<service_manager_t>();
        global_service = manager;
        manager->thread = std::thread(run_service);
    }
    return std::shared_ptr<boost::asio::io_service>(global_service, &global_service->service);
}

}  // namespace detail
}  // namespace wiz
