// Black-box test support: run the service built for tests (vemmickd_under_test) as a child process, with
// a data directory and a port of its own, so that tests never touch the service's real files nor need
// port 8282, and several services may run at once.
//
//   auto service = test_support::start_service();      // launched, start line seen (throws otherwise)
//   ... talk to it on 127.0.0.1:service->port() (see http_client.h) ...
//   service->database_file()                           // its database, in its own temporary directory
//   auto status = service->stop();                     // SIGTERM, bounded wait
//   EXPECT_TRUE(status.exited && status.code == 0);
//   auto lines = test_support::messages(service->log(), "INFO", "Exiting.");
//   service->restart();                                // again, on the same data directory
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"

namespace test_support {

// How a test starts the service.
struct service_options {
    std::uint16_t port = 0;           // 0: a free port, named in the start line
    std::optional<long> deadline_ms;  // the time limit of every endpoint exchange (and the test resolver)
    bool signal_at_start = false;     // the service sends itself SIGTERM before its server starts
    int descriptor_limit = 0;         // its limit of open files; 0: as inherited
    std::vector<std::string> environment;  // "NAME=value" set for the service only
    std::string data_directory;  // given as --data-dir; empty: its own temporary directory (the usual)
};

struct exit_status {
    bool exited = false;  // ended through exit(): code is valid
    int code = -1;
    int signal = 0;          // ended by this signal (exited is false)
    bool timed_out = false;  // did not end in time and was killed with SIGKILL
};

// Bounds of the waits for the service: far beyond what a sanitized build on a busy machine needs, since
// they only end waits for something that went wrong.
constexpr std::chrono::milliseconds start_timeout = std::chrono::minutes(2);
constexpr std::chrono::milliseconds stop_timeout = std::chrono::minutes(2);

class service_process {
  public:
    // Launches the service on a fresh temporary data directory with stdout discarded and stderr written
    // to a fresh file. Does not wait.
    explicit service_process(service_options options = {});
    // Kills the process if it still runs, reaps it, and removes its data directory (and the log in it).
    ~service_process();
    service_process(const service_process&) = delete;
    service_process& operator=(const service_process&) = delete;

    // True once the start line "Crow/0.1 server is running, local port N" is in the log (port() is N from
    // then on); false when the process ended or the time ran out first.
    bool wait_until_ready(std::chrono::milliseconds timeout = start_timeout);
    // True once a log line contains the text; false when the time ran out.
    bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(60));

    void send_signal(int signal_number);
    // Waits for the process to end; after the timeout it is killed with SIGKILL (timed_out is set).
    exit_status wait_for_exit(std::chrono::milliseconds timeout = stop_timeout);
    // send_signal(SIGTERM), then wait_for_exit.
    exit_status stop(std::chrono::milliseconds timeout = stop_timeout);
    bool running();

    // Once the process has ended (stop() it first): launches it again with the same options and data
    // directory and a fresh log, then waits for its start line (throws std::runtime_error with the log
    // when it does not come). The port is chosen anew.
    void restart();

    // The port it listens on; 0 until wait_until_ready() has returned true.
    std::uint16_t port() const { return port_; }
    const std::string& data_directory() const { return data_.path(); }
    std::string database_file() const { return data_directory() + "/main.db"; }

    // Everything the process wrote to stderr so far.
    std::string log() const;
    pid_t pid() const { return pid_; }

  private:
    void launch();

    service_options options_;
    temporary_directory data_{"vemmick-service"};
    std::string log_path_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::optional<exit_status> status_;
};

// Launches the service and waits for its start line; throws std::runtime_error with the log when it does
// not come.
std::unique_ptr<service_process> start_service(service_options options = {});

}  // namespace test_support
