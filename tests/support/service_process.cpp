#include "tests/support/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace test_support {

const char* const database_directory = "/var/opt/Quorvalentix/vemmickd/lib";
const char* const database_file = "/var/opt/Quorvalentix/vemmickd/lib/main.db";

const char* vemmickd_path() { return VEMMICKD_PATH; }

void fresh_database() {
    std::string dir = database_directory;
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        std::string part = dir.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "mkdir " + part);
        if (slash == std::string::npos) break;
    }
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        ::unlink((std::string(database_file) + suffix).c_str());
}

namespace {

constexpr auto poll_interval = std::chrono::milliseconds(10);

exit_status decode(int raw) {
    exit_status status;
    if (WIFEXITED(raw)) {
        status.exited = true;
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    return status;
}

}  // namespace

service_process::service_process(const std::string& executable) {
    char path_template[] = "/tmp/vemmickd-test-log-XXXXXX";
    int log_fd = ::mkstemp(path_template);
    if (log_fd < 0) throw std::system_error(errno, std::generic_category(), "mkstemp");
    log_path_ = path_template;
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(log_fd);
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid_ == 0) {
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(log_fd, STDERR_FILENO);
        // The child starts with default signal handling whatever the test runner set.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(log_fd);
}

service_process::~service_process() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
    }
    ::unlink(log_path_.c_str());
}

bool service_process::running() {
    if (status_) return false;
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
        status_ = decode(raw);
        return false;
    }
    return r == 0;
}

bool service_process::wait_for_log(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (log().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll_interval);
    }
}

bool service_process::wait_until_ready(std::chrono::milliseconds timeout) {
    const std::string start_line = "Crow/0.1 server is running, local port " + std::to_string(service_port);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (log().find(start_line) != std::string::npos) return true;
        if (!running() || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll_interval);
    }
}

void service_process::send_signal(int signal_number) {
    if (running()) ::kill(pid_, signal_number);
}

exit_status service_process::wait_for_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            int raw = 0;
            ::waitpid(pid_, &raw, 0);
            status_ = decode(raw);
            status_->timed_out = true;
            break;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    return *status_;
}

exit_status service_process::stop(std::chrono::milliseconds timeout) {
    send_signal(SIGTERM);
    return wait_for_exit(timeout);
}

std::string service_process::log() const {
    std::ifstream in(log_path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::unique_ptr<service_process> start_service() {
    auto service = std::make_unique<service_process>();
    if (!service->wait_until_ready()) {
        std::string log = service->log();
        throw std::runtime_error("vemmickd did not start; its log:\n" + log);
    }
    return service;
}

}  // namespace test_support
