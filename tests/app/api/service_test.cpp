// The service over HTTP on loopback: fixed routes, dashboard files, protocol limits, log lines,
// stopping.
#include <linux/magic.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "app/api/run.h"
#include "app/store/database.h"
#include "tests/support/http_client.h"
#include "tests/support/log_lines.h"
#include "tests/support/service_process.h"

namespace {

using test_support::http_reply;
using test_support::http_request;

// The exact entry document of /api: link members in alphabetical order and two-space indentation.
// login and setupLogin share /api/login and differ only in their method.
const char* const api_document = R"({
  "_links": {
    "hostSystems": {
      "href": "/api/hostSystems"
    },
    "hypervisors": {
      "href": "/api/hypervisors"
    },
    "login": {
      "href": "/api/login",
      "method": "POST"
    },
    "loginStatus": {
      "href": "/api/login"
    },
    "notificationEmails": {
      "href": "/api/notificationEmails"
    },
    "self": {
      "href": "/api"
    },
    "settings": {
      "href": "/api/settings"
    },
    "setupLogin": {
      "href": "/api/login",
      "method": "PATCH"
    }
  }
})";

// One service process serves every test of this fixture: it is started before the first and
// deleted after the last. Tests here must not stop it and must not rely on a fresh database.
// release() hands ownership to the static raw pointer, which TearDownTestSuite deletes.
class running_service : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { service_ = test_support::start_service().release(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    static std::uint16_t port() { return service_->port(); }
    static test_support::service_process* service_;
};
test_support::service_process* running_service::service_ = nullptr;

// One row: method, target, extra request headers, expected status, body, whether Cache-Control:
// no-cache is expected, and the expected Location (empty for none).
struct route_case {
    const char* method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* body;  // nullptr: the dashboard start page
    bool no_cache;
    const char* location;
};

TEST_F(running_service, fixed_routes_and_files) {
    // Fetched first and required to be non-empty, so that rows with a null body compare against a
    // real page.
    const std::string start_page = test_support::http_get(port(), "/index.html").body;
    ASSERT_FALSE(start_page.empty());
    // /echoLanguage answers the first two characters of Accept-Language; the header name may be in
    // any case. When the header is missing or shorter than two characters, it answers "en". So
    // "de-DE,de;q=0.9,en;q=0.8" gives "de", "FR-ca" gives "FR" and "*;q=0.5" gives "*;". Only GET
    // reaches it.
    const route_case cases[] = {
        {"GET", "/api", {}, 200, api_document, false, ""},
        {"GET", "/api?x=1", {}, 200, api_document, false, ""},
        {"HEAD", "/api", {}, 200, "", false, ""},
        {"DELETE", "/api", {}, 404, "", false, ""},
        {"POST", "/api", {}, 404, "", false, ""},
        {"GET", "/api/settings", {}, 404, "", false, ""},
        {"GET", "/", {}, 302, "", false, "/index.html"},
        {"GET", "/?next=/api", {{"Accept-Language", "de"}, {"Cookie", "a=b"}}, 302, "", false, "/index.html"},
        {"POST", "/", {}, 404, "", false, ""},
        {"GET", "//", {}, 200, nullptr, true, ""},
        {"GET", "/index.html?lang=de", {}, 200, nullptr, true, ""},
        {"GET", "/index.html/", {}, 200, nullptr, true, ""},
        {"GET", "///index.html", {}, 200, nullptr, true, ""},
        {"HEAD", "/index.html", {}, 404, "", false, ""},
        {"GET", "/Index.html", {}, 404, "", false, ""},
        {"GET", "/./index.html", {}, 404, "", false, ""},
        {"GET", "/x/../index.html", {}, 404, "", false, ""},
        {"GET", "/%69ndex.html", {}, 404, "", false, ""},
        {"GET", "/site/index.html", {}, 404, "", false, ""},
        {"GET", "/no-such-file.js", {}, 404, "", false, ""},
        {"BREW", "/api", {}, 404, "", false, ""},
        {"GET", "/echoLanguage", {}, 200, "en", false, ""},
        {"GET", "/echoLanguage", {{"Accept-Language", ""}}, 200, "en", false, ""},
        {"GET", "/echoLanguage", {{"Accept-Language", "d"}}, 200, "en", false, ""},
        {"GET", "/echoLanguage", {{"Accept-Language", "de-DE,de;q=0.9,en;q=0.8"}}, 200, "de", false, ""},
        {"GET", "/echoLanguage", {{"ACCEPT-LANGUAGE", "FR-ca"}}, 200, "FR", false, ""},
        {"GET", "/echoLanguage", {{"accept-language", "*;q=0.5"}}, 200, "*;", false, ""},
        {"POST", "/echoLanguage", {}, 404, "", false, ""},
    };
    test_support::http_client client(port());  // one kept-alive connection for the whole table
    for (const auto& c : cases) {
        std::string what = std::string(c.method) + " " + c.target;
        // Every answer, 404s and redirects included, must carry the Server header and no
        // Content-Type, and must leave the kept-alive connection open for the next row.
        http_reply r = client.send({c.method, c.target, c.headers, {}});
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.body, c.body ? std::string(c.body) : start_page) << what;
        EXPECT_EQ(r.header("Cache-Control"), c.no_cache ? "no-cache" : "") << what;
        EXPECT_EQ(r.header("Location"), c.location) << what;
        EXPECT_EQ(r.header("Server"), "Crow/0.1") << what;
        EXPECT_FALSE(r.has_header("Content-Type")) << what;
        // HEAD replies carry no body, so their Content-Length is not compared with it.
        if (std::string(c.method) != "HEAD") {
            EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size())) << what;
        }
        EXPECT_TRUE(client.connected()) << what;
    }
}

// The request line is logged without its query string and the response line with it; exactly one
// of each is expected for the probe.
TEST_F(running_service, logs_every_request_and_response) {
    test_support::http_get(port(), "/log-probe.txt?x=1");
    // Waiting for the response line means both lines are in the log before it is read.
    ASSERT_TRUE(service_->wait_for_log("/log-probe.txt?x=1 404"));
    std::string log = service_->log();
    EXPECT_EQ(
        test_support::lines_matching(
            log, std::regex(
                     R"(\[INFO    \] Request: 127\.0\.0\.1:\d+ 0x[0-9a-f]+ HTTP/1\.1 GET /log-probe\.txt$)"))
            .size(),
        1u)
        << log;
    EXPECT_EQ(test_support::lines_matching(
                  log, std::regex(R"(\[INFO    \] Response: 0x[0-9a-f]+ /log-probe\.txt\?x=1 404 )"))
                  .size(),
              1u)
        << log;
    // Every entry of the log, not only the probe's, must parse as well formed.
    for (const auto& entry : test_support::parse_log(log)) EXPECT_TRUE(entry.well_formed) << entry.line;
}

// Raw protocol cases: malformed or oversized requests (answered, then closed), "Expect", HTTP/1.0,
// pipelining.
TEST_F(running_service, handles_protocol_edge_cases) {
    struct raw_case {
        std::string bytes;
        std::string status_line;
    };
    // Each raw request goes over its own connection, and the reply must begin with the given
    // status line. The 100 KiB header line exceeds the header limit and gives 431, and the huge
    // Content-Length gives 413.
    const raw_case cases[] = {
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /api HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /api HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 "},
        {"POST /api HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000000\r\n\r\nabc", "HTTP/1.1 413 "},
        // A chunked body's trailer is held to the header limit as well.
        {"POST /api HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Big: " +
             std::string(100 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 "},
        // A client waiting for permission to send its body is told to continue, then answered.
        {"POST /echoLanguage HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n"
         "Connection: close\r\n\r\nabc",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 "},
        // HTTP/1.0 without keep-alive: answered, then closed.
        {"GET /echoLanguage HTTP/1.0\r\n\r\n", "HTTP/1.0 200 "},
    };
    for (const auto& c : cases) {
        std::string reply = test_support::raw_exchange(port(), c.bytes);
        EXPECT_EQ(reply.compare(0, c.status_line.size(), c.status_line), 0) << reply.substr(0, 200);
        EXPECT_NE(reply.find("Server: Crow/0.1\r\n"), std::string::npos) << reply.substr(0, 200);
    }
    // Two pipelined requests on one connection get two answers in order.
    std::string two = test_support::raw_exchange(
        port(),
        "GET /echoLanguage HTTP/1.1\r\nHost: x\r\nAccept-Language: sv\r\n\r\n"
        "GET /echoLanguage HTTP/1.1\r\nHost: x\r\nAccept-Language: fi\r\nConnection: close\r\n\r\n");
    // The first body "sv" is followed at once by the second status line, so the answers arrive in
    // request order on one connection. The second reply ends with the body "fi".
    EXPECT_NE(two.find("\r\n\r\nsvHTTP/1.1 200 OK\r\n"), std::string::npos) << two;
    EXPECT_EQ(two.substr(two.size() - 6), "\r\n\r\nfi") << two;
    EXPECT_EQ(test_support::http_get(port(), "/api").status, 200);  // still serving
}

// Parameterised over the signal number; each case starts and ends its own service.
class stopping : public ::testing::TestWithParam<int> {};

// Both signals must end the service with exit code 0 and no ERROR line. The first log entry must
// be the start line naming the port, and the only "Exiting." must be the last entry.
TEST_P(stopping, signal_logs_exiting_and_exits_zero) {
    auto service = test_support::start_service();
    ASSERT_EQ(test_support::http_get(service->port(), "/api").status, 200);
    service->send_signal(GetParam());
    auto status = service->wait_for_exit();
    EXPECT_TRUE(status.exited) << "signal " << status.signal;
    EXPECT_EQ(status.code, 0);
    std::string log = service->log();
    EXPECT_EQ(test_support::messages(log, "INFO", "Exiting.").size(), 1u) << log;
    EXPECT_TRUE(test_support::messages(log, "ERROR").empty()) << log;
    // Start line first, "Exiting." last.
    auto entries = test_support::parse_log(log);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries.front().message,
              "Crow/0.1 server is running, local port " + std::to_string(service->port()));
    EXPECT_EQ(entries.back().message, "Exiting.");
}

INSTANTIATE_TEST_SUITE_P(signals, stopping, ::testing::Values(SIGTERM, SIGINT));

// A SIGTERM that arrives while the service is still starting is not lost: the service ends as soon as
// its server is up, as cleanly as ever.
TEST(stopping_at_start, signal_during_start_up_is_not_lost) {
    // With signal_at_start, the signal reaches the process while it is still starting. timed_out
    // being false shows that the signal, not the wait's limit, ended it.
    test_support::service_options options;
    options.signal_at_start = true;
    test_support::service_process service(options);
    auto const status = service.wait_for_exit();
    std::string const log = service.log();
    EXPECT_FALSE(status.timed_out) << log;
    EXPECT_TRUE(status.exited) << "signal " << status.signal;
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(test_support::messages(log, "INFO", "Exiting.").size(), 1u) << log;
    EXPECT_TRUE(test_support::messages(log, "ERROR").empty()) << log;
}

// Binding port 0 lets the kernel pick a free port, getsockname reads it back, and listen keeps it
// occupied while the service tries to bind the same port.
TEST(port_taken, exits_one_with_error_line) {
    // A port the system picks, held here by a listener of the test's own.
    int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(blocker, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    int one = 1;
    ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string const taken = std::to_string(ntohs(address.sin_port));

    // The service must exit with code 1 and log exactly one ERROR line naming the port and
    // "Address already in use". It must never log the line that says it is running.
    test_support::service_options options;
    options.port = ntohs(address.sin_port);
    test_support::service_process service(options);
    auto status = service.wait_for_exit();
    ::close(blocker);
    EXPECT_FALSE(status.timed_out);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    auto errors = test_support::messages(service.log(), "ERROR");
    ASSERT_EQ(errors.size(), 1u) << service.log();
    EXPECT_NE(errors[0].find(taken), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("Address already in use"), std::string::npos) << errors[0];
    EXPECT_TRUE(test_support::messages(service.log(), "INFO", "Crow/0.1 server is running").empty());
}

// True inside the test sandbox, by the guard's own check (tests/support/guard.py): pid 1 of this PID
// namespace is bwrap, and `own` lies on a tmpfs, there the sandbox's own, as the service's port there is
// that of the sandbox's own network.
bool inside_test_sandbox(std::string const& own) {
    // /proc/1/comm names process 1 of the current PID namespace, and statfs's f_type is compared
    // with TMPFS_MAGIC from linux/magic.h. Every step must hold, so an unreadable file or a
    // failing statfs gives false.
    std::ifstream init("/proc/1/comm");
    std::string name;
    struct statfs file_system {};
    return std::getline(init, name) && name == "bwrap" && ::statfs(own.c_str(), &file_system) == 0 &&
           file_system.f_type == TMPFS_MAGIC;
}

// The test build never takes an installed service's files or port: it refuses them before it opens or
// binds anything. The guard also sees that nothing opened the directory.
TEST(test_build, refuses_the_services_own_directory_and_port) {
    // The service's own data directory is the parent directory of its database path.
    std::string const own = std::filesystem::path(qo::database_path()).parent_path();
    // The check runs before any service is started, so outside the sandbox no service is started
    // at all.
    if (!inside_test_sandbox(own)) {
        GTEST_SKIP() << "runs only inside the test sandbox (tools/test.sh): elsewhere nothing but the code "
                        "under test would stand between it and an installed service's files and port";
    }
    // Each row starts a service on a directory or port it must refuse, and the service must exit
    // with code 2 and log the row's message. The second row names the same directory through
    // "/../<name>/.", so the refusal cannot depend on the text as given. The third row refuses a
    // subdirectory. The port row leaves the directory empty, so the test's own is used.
    struct row {
        const char* what;
        std::string directory;  // empty: the test's own
        std::uint16_t port;
        std::string message;
    } const rows[] = {
        {"its directory", own, 0, "refusing the service's own data directory " + own + ":"},
        {"its directory, spelled otherwise",
         own + "/../" + std::filesystem::path(own).filename().string() + "/.", 0,
         "refusing the service's own data directory"},
        {"a directory inside it", own + "/tests", 0, "refusing the service's own data directory"},
        {"its port", "", qo::service_port,
         "refusing the service's own port " + std::to_string(qo::service_port) + ":"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        test_support::service_options options;
        options.data_directory = r.directory;
        options.port = r.port;
        test_support::service_process service(options);
        auto const status = service.wait_for_exit();
        EXPECT_TRUE(status.exited && status.code == 2) << service.log();
        EXPECT_NE(service.log().find(r.message), std::string::npos) << service.log();
    }
}

}  // namespace
