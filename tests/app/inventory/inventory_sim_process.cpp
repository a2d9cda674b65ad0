/*
 * Runs the simulator executable as a child process wired to two pipes, and reads what it reports
 * about its model from its standard output until it prints a ready line. The constructor forks and
 * execs the child, then parses url, uuid, host and vm lines into the members. It throws unless
 * both ready and a nonzero port arrive before a two-minute deadline. The child's standard input
 * stays open for its whole life, and stop ends it by closing that input, then reaps the process,
 * killing it if it lingers.
 */
#include "tests/app/inventory/inventory_sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef INVENTORY_SIM_PATH
#error "INVENTORY_SIM_PATH must name the simulator executable"
#endif

namespace qo_test {

namespace {

// Reads one line, giving up when the deadline passes.
bool read_line(int fd, std::string& line, std::chrono::steady_clock::time_point deadline) {
    // Reads one byte per call so that nothing after the newline is taken from the pipe. The
    // newline is not stored. Returns false on the deadline, end of file or a read error, possibly
    // leaving a partial line behind.
    line.clear();
    for (;;) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout or poll error loops back and recomputes the time left, so the function returns
        // only through the deadline check or a read.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return false;
        if (c == '\n') return true;
        line += c;
    }
}

}  // namespace

bool inventory_sim::available() { return ::access(INVENTORY_SIM_PATH, X_OK) == 0; }

inventory_sim::inventory_sim(std::vector<std::string> const& flags) {
    int in[2], out[2];
    // Close-on-exec: no other child may hold this simulator's input open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        // argv[0] is the executable path, then the flags in their given order, ending with the
        // null pointer that execv requires.
        std::vector<char*> argv{const_cast<char*>(INVENTORY_SIM_PATH)};
        for (auto const& f : flags) argv.push_back(const_cast<char*>(f.c_str()));
        argv.push_back(nullptr);
        ::execv(INVENTORY_SIM_PATH, argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    int const from_child = out[0];

    // Only ends the wait for a simulator that failed: far beyond its start on a busy machine.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::string line;
    bool ready = false;
    while (!ready && read_line(from_child, line, deadline)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "url") {
            std::string url;
            words >> url;
            auto const colon = url.rfind(':');
            port_ = std::stoi(url.substr(colon + 1));
        } else if (kind == "uuid") {
            words >> uuid_;
        } else if (kind == "host") {
            sim_host h;
            words >> h.name >> h.cpu_packages;
            hosts_.push_back(h);
        } else if (kind == "vm") {
            sim_machine m;
            words >> m.name >> m.host;
            for (std::string mac; words >> mac;) m.macs.push_back(mac);
            machines_.push_back(m);
        } else if (kind == "ready") {
            ready = true;
        }
    }
    ::close(from_child);
    // port_ stays 0 when no url line arrived, so a ready line alone does not count as a start.
    if (!ready || port_ == 0) {
        stop();
        throw std::runtime_error("the simulator did not start");
    }
}

inventory_sim::~inventory_sim() { stop(); }

void inventory_sim::stop() {
    if (to_child_ >= 0) ::close(to_child_);  // end of input stops it
    to_child_ = -1;
    // A pid_ of -1 means already reaped or never forked, which makes repeated calls harmless.
    if (pid_ <= 0) return;
    // Up to 100 checks 50 ms apart, about five seconds, before falling back to SIGKILL and a
    // blocking waitpid that reaps the child.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace qo_test
