// Black-box test support: run the real vemmickd executable as a child process.
//
//   test_support::fresh_database();                    // optional: start from no database file
//   auto service = test_support::start_service();      // launched, start line seen (throws otherwise)
//   ... talk to it on 127.0.0.1:8282 (see http_client.h) ...
//   auto status = service->stop();                     // SIGTERM, bounded wait
//   EXPECT_TRUE(status.exited && status.code == 0);
//   auto lines = test_support::messages(service->log(), "INFO", "Exiting.");
//
// Tests that start the service or touch the database must carry the CTest property RESOURCE_LOCK "service".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace test_support {

constexpr std::uint16_t service_port = 8282;
extern const char* const database_directory;  // "/var/opt/Quorvalentix/vemmickd/lib"
extern const char* const database_file;       // database_directory + "/main.db"

// Path of the vemmickd executable under test.
const char* vemmickd_path();

// Removes the database file (and its journal) and makes sure its directory exists.
void fresh_database();

struct exit_status {
    bool exited = false;  // ended through exit(): code is valid
    int code = -1;
    int signal = 0;          // ended by this signal (exited is false)
    bool timed_out = false;  // did not end in time and was killed with SIGKILL
};

class service_process {
  public:
    // Launches the executable with stdout discarded and stderr written to a fresh file. Does not wait.
    explicit service_process(const std::string& executable = vemmickd_path());
    // Kills the process if it still runs, reaps it and removes the log file.
    ~service_process();
    service_process(const service_process&) = delete;
    service_process& operator=(const service_process&) = delete;

    // True once the start line "Crow/0.1 server is running, local port 8282" is in the log; false when the
    // process ended or the time ran out first.
    bool wait_until_ready(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // True once a log line contains the text; false when the time ran out.
    bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    void send_signal(int signal_number);
    // Waits for the process to end; after the timeout it is killed with SIGKILL (timed_out is set).
    exit_status wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // send_signal(SIGTERM), then wait_for_exit.
    exit_status stop(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool running();

    // Everything the process wrote to stderr so far.
    std::string log() const;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    std::string log_path_;
    std::optional<exit_status> status_;
};

// Launches vemmickd and waits for its start line; throws std::runtime_error with the log when it does not
// come.
std::unique_ptr<service_process> start_service();

}  // namespace test_support
