/*
 * Runs the service binary as a child process for black-box tests. launch builds the arguments and
 * environment, forks, and execs with stderr sent to a log file. Readiness, the chosen port and
 * expected messages are all found by polling that file. running reaps the child without blocking
 * and caches its decoded exit status in status_, which the other methods consult. stop sends
 * SIGTERM and waits, killing the child on time-out. restart launches again only after an exit, and
 * the destructor kills a child still running.
 */
#include "tests/support/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

// The current process environment, which the child's environment starts from.
extern char** environ;

namespace test_support {

namespace {

constexpr auto poll_interval = std::chrono::milliseconds(10);

// A raw status that shows neither an exit nor a signal leaves exited false and code and signal at
// their defaults.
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

service_process::service_process(service_options options)
    : options_(std::move(options)), log_path_(data_directory() + "/service.log") {
    // launch truncates the log file, so each start begins with an empty log.
    launch();
}

void service_process::launch() {
    // Everything the child needs is made before fork: between fork and exec it may only make system calls.
    std::string const directory =
        options_.data_directory.empty() ? data_directory() : options_.data_directory;
    // Port 0 lets the service choose a free port, which wait_until_ready later reads from the
    // start line.
    std::vector<std::string> args = {VEMMICKD_PATH, "--data-dir", directory, "--port",
                                     std::to_string(options_.port)};
    if (options_.deadline_ms) {
        args.push_back("--deadline-ms");
        args.push_back(std::to_string(*options_.deadline_ms));
    }
    if (options_.signal_at_start) args.push_back("--signal-at-start");
    std::vector<char*> argv;
    // argv points into args, so args must stay alive until execve.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The test's environment, with the variables of the options in place of those of the same name.
    auto const name = [](std::string const& entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> env = options_.environment;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (auto const& own : options_.environment) replaced = replaced || name(own) == name(*e);
        if (!replaced) env.push_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // O_CLOEXEC keeps this descriptor out of the child's program. The dup2 copy made onto stderr
    // lacks the flag, so stderr survives exec.
    int const log_fd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) throw std::system_error(errno, std::generic_category(), "open " + log_path_);
    pid_t const parent = ::getpid();
    // Cleared before fork so that running() polls the new child instead of reporting the previous
    // exit.
    status_.reset();
    // Stays 0 until wait_until_ready finds the start line.
    port_ = 0;
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(log_fd);
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid_ == 0) {
        // A test process that dies (a crash, the test runner's time-out) takes its service with it, so
        // that none is left running with its port and directory.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal would never come, so the
        // child exits instead.
        if (::getppid() != parent) ::_exit(127);
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(log_fd, STDERR_FILENO);
        // The child starts with default signal handling whatever the test runner set.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        // The signal mask survives fork and exec; emptying it lets stop()'s SIGTERM reach the
        // service.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options_.descriptor_limit > 0) {
            rlimit const limit{rlim_t(options_.descriptor_limit), rlim_t(options_.descriptor_limit)};
            // Exit code 126 marks a failed descriptor limit and 127 a failed exec, so the two show
            // apart in the exit status.
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(log_fd);
}

service_process::~service_process() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        // The blocking wait reaps the killed child so no zombie is left.
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
    }
}

bool service_process::running() {
    if (status_) return false;
    int raw = 0;
    // waitpid returns 0 while the child runs and its pid once it has ended. Any other result
    // returns false without recording a status.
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
        // Reads the whole log on each poll, so text written at any earlier point counts.
        if (log().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll_interval);
    }
}

bool service_process::wait_until_ready(std::chrono::milliseconds timeout) {
    static const std::regex start_line(R"(Crow/0\.1 server is running, local port (\d+))");
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::smatch m;
        std::string const text = log();
        if (std::regex_search(text, m, start_line)) {
            port_ = static_cast<std::uint16_t>(std::stoul(m[1]));
            return true;
        }
        // The log is searched before liveness is checked, so a child that printed its line and
        // then died still counts as started. A dead child without the line ends the wait at once.
        if (!running() || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll_interval);
    }
}

void service_process::send_signal(int signal_number) {
    if (running()) ::kill(pid_, signal_number);
}

exit_status service_process::wait_for_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls instead of a blocking waitpid so the deadline can be enforced.
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            int raw = 0;
            ::waitpid(pid_, &raw, 0);
            status_ = decode(raw);
            // Marks the kill as this method's own, so a time-out is not mistaken for a crash of
            // the service.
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

void service_process::restart() {
    if (running()) throw std::logic_error("restart() while the service still runs");
    launch();
    if (!wait_until_ready()) throw std::runtime_error("the service did not start again; its log:\n" + log());
}

std::string service_process::log() const {
    std::ifstream in(log_path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::unique_ptr<service_process> start_service(service_options options) {
    auto service = std::make_unique<service_process>(std::move(options));
    if (!service->wait_until_ready()) {
        // The wait gathers the exit code and signal for the message, allowing a failed start up to
        // 5 s to end.
        exit_status const status = service->wait_for_exit(std::chrono::seconds(5));
        throw std::runtime_error("the service did not start (exit code " + std::to_string(status.code) +
                                 ", signal " + std::to_string(status.signal) + "); its log:\n" +
                                 service->log());
    }
    return service;
}

}  // namespace test_support
