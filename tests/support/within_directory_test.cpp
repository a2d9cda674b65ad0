#include "tests/support/within_directory.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temporary_directory.h"

namespace {

// Runs `within_directory` where the user may not look into `closed`: as root, as an ordinary user (nobody)
// in a child process; else with `closed` at mode 000. Returns the answer for each directory, '1' or '0'.
std::string answers_where_closed(std::filesystem::path const& closed, std::filesystem::path const& own,
                                 std::initializer_list<std::string> directories) {
    bool const root = ::geteuid() == 0;
    std::filesystem::permissions(closed,
                                 root ? std::filesystem::perms::owner_all : std::filesystem::perms::none);
    int answers[2];
    if (::pipe(answers) != 0) return "pipe failed";
    pid_t const child = ::fork();
    if (child == 0) {
        uid_t const nobody = 65534;
        if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                     ::setresuid(nobody, nobody, nobody) != 0))
            ::_exit(1);
        std::string line;
        for (auto const& directory : directories)
            line += test_support::within_directory(directory, own) ? '1' : '0';
        ::_exit(::write(answers[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1);
    }
    ::close(answers[1]);
    std::string line(directories.size(), '?');
    ssize_t const got = ::read(answers[0], line.data(), line.size());
    ::close(answers[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
    return got == static_cast<ssize_t>(line.size()) && WIFEXITED(status) && WEXITSTATUS(status) == 0
               ? line
               : "child failed";
}

// An installed service's directory, or the one above it, may be closed to the user who tests: the test
// build must still tell its own directories from the service's.
TEST(within_directory, tells_a_directory_apart_from_the_services_own_closed_to_the_user) {
    test_support::temporary_directory machine("vemmick-machine");
    std::filesystem::path const base = machine.path();
    std::filesystem::permissions(
        base, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
    std::filesystem::path const own = base / "opt/service/lib";
    std::filesystem::create_directories(own);
    std::filesystem::create_directories(base / "mine");
    for (auto const& closed : {own, own.parent_path()}) {
        SCOPED_TRACE("closed: " + closed.string());
        EXPECT_EQ(answers_where_closed(closed, own,
                                       {(base / "mine").string(), own.string(), own.string() + "/../lib/.",
                                        (own / "sub").string(), own.parent_path().string() + "/"}),
                  "01110");
    }
}

}  // namespace
