// The REST resources over real HTTP against the service executable and a fresh database.
#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/secrets/encryption.h"
#include "app/secrets/master_key.h"
#include "tests/support/http_client.h"
#include "tests/support/log_lines.h"
#include "tests/support/service_process.h"

namespace {

using test_support::http_reply;
using test_support::http_request;

// The dashboard password that SetUp sets and that every request sends as its authorization value
// unless a test passes another.
const std::string dashboard_password = "dash pw";
// A distinctive value, so any leak into a reply body or the log can be found by a plain substring
// search.
const std::string hypervisor_password = "Hv-Secret-7431";

// Each test gets its own service process with a fresh database, a client on that service's port
// and a dashboard password already set.
class RestApi : public ::testing::Test {
  protected:
    // The order is needed: the client needs the port of the started service, and the master key
    // path must name this service's key before decrypt_pass reads stored passwords.
    void SetUp() override {
        service_ = test_support::start_service();
        client_ = std::make_unique<test_support::http_client>(service_->port());
        // Stored passwords are read back here under the service's own key.
        qo::detail::set_master_key_path(service_->data_directory() + "/master.key");
        // The body of PATCH /api/login carries the new dashboard password. The ASSERT ends the
        // test at once if it fails, because every later request relies on that password.
        ASSERT_EQ(send("PATCH", "/api/login", dashboard_password, "").status, 200);
    }

    // Stops the service, requires a clean exit with code 0, then scans its whole log for the plain
    // hypervisor password and for every stored form collected by stored_password during the test.
    void TearDown() override {
        // If SetUp failed before a service existed, there is nothing to stop or scan.
        if (!service_) return;  // it never started
        auto const status = service_->stop();
        EXPECT_TRUE(status.exited && status.code == 0);
        std::string const log = service_->log();
        // A hypervisor password, plain or stored, never reaches the log.
        EXPECT_EQ(log.find(hypervisor_password), std::string::npos);
        for (auto const& stored : stored_passwords_) EXPECT_EQ(log.find(stored), std::string::npos);
    }

    // Sends the password as the raw authorization header value, with no scheme in front. Every
    // reply body is checked to hold neither the hypervisor password nor any "password" member, so
    // no hypervisor document may echo it.
    http_reply send(std::string method, std::string target, std::string body = "",
                    std::string const& password = dashboard_password) {
        http_request request{std::move(method), std::move(target), {}, std::move(body)};
        request.headers.emplace_back("authorization", password);
        http_reply reply = client_->send(request);
        EXPECT_EQ(reply.body.find(hypervisor_password), std::string::npos) << request.target;
        EXPECT_EQ(reply.body.find("\"password\""), std::string::npos) << request.target;
        return reply;
    }

    // Status and body; every authorised answer of an entity route is marked not cacheable.
    void expect(std::string method, std::string target, std::string body, int status,
                std::string const& answer) {
        // The body is moved into send, while method and target stay for the failure messages.
        http_reply const reply = send(method, target, std::move(body));
        EXPECT_EQ(reply.status, status) << method << " " << target;
        EXPECT_EQ(reply.body, answer) << method << " " << target;
        EXPECT_EQ(reply.header("Cache-Control"), "no-cache") << method << " " << target;
    }

    // Reads the stored password column straight from the service's database file through a
    // separate SQLite session. Each value read is recorded so that TearDown can check none of them
    // reached the log.
    std::string stored_password(int id) {
        soci::session db(*soci::factory_sqlite3(), service_->database_file());
        std::string stored;
        db << "SELECT password FROM hypervisors WHERE id=" + std::to_string(id), soci::into(stored);
        stored_passwords_.push_back(stored);
        return stored;
    }

    std::unique_ptr<test_support::service_process> service_;
    std::unique_ptr<test_support::http_client> client_;
    std::vector<std::string> stored_passwords_;
};

// Splices port in as raw JSON: "443" makes a number, "\"443\"" a string, and "\"abc\"" a string
// that fails conversion.
std::string hypervisor_body(std::string const& name, std::string const& port = "443",
                            std::string const& type = "other") {
    return R"({"name":")" + name + R"(","hostname":"10.1.1.1","port":)" + port +
           R"(,"username":"root","password":")" + hypervisor_password + R"(","type":")" + type +
           R"(","secureConnection":true})";
}

// Rebuilds the exact pretty-printed collection document: two-space indentation, members in
// alphabetical order (create, items, self), and items as an array of href objects for name/id.
// With no ids the items are the compact "[]". For name "/api/x" and ids {1, 2}, the array holds
// two objects with hrefs "/api/x/1" and "/api/x/2", separated by ",\n".
std::string collection(std::string const& name, std::vector<int> const& ids) {
    std::string items = "[]";
    if (!ids.empty()) {
        items = "[\n";
        for (std::size_t i = 0; i < ids.size(); ++i) {
            items += "      {\n        \"href\": \"" + name + "/" + std::to_string(ids[i]) + "\"\n      }" +
                     (i + 1 < ids.size() ? ",\n" : "\n");
        }
        items += "    ]";
    }
    return "{\n  \"_links\": {\n    \"create\": {\n      \"href\": \"" + name +
           "\",\n      \"method\": \"POST\"\n    },\n    \"items\": " + items +
           ",\n    \"self\": {\n      \"href\": \"" + name + "\"\n    }\n  }\n}";
}

// A row is created first so the item routes for id 1 exist; a refused request can then not pass
// for a 404 on a missing row.
TEST_F(RestApi, EveryEntityRouteNeedsThePassword) {
    ASSERT_EQ(send("POST", "/api/notificationEmails", R"({"address":"a@b"})").status, 201);
    struct {
        const char* method;
        const char* target;
    } const routes[] = {
        {"GET", "/api/hypervisors"},
        {"HEAD", "/api/hypervisors"},
        {"POST", "/api/notificationEmails"},
        {"GET", "/api/hostSystems?hypervisor=1"},
        {"GET", "/api/notificationEmails/1"},
        {"PUT", "/api/notificationEmails/1"},
        {"PATCH", "/api/notificationEmails/1"},
        {"DELETE", "/api/notificationEmails/1"},
        {"POST", "/api/hypervisors/1/_refreshStatus"},
    };
    for (auto const& r : routes) {
        // Tries each route with no password, with a prefix of the right one, and with the right
        // one behind "Basic ". Each attempt must get 401 with an empty body and no Cache-Control
        // header, which authorised answers do carry.
        for (std::string const wrong : {"", "dash p", "Basic dash pw"}) {
            http_reply const reply = send(r.method, r.target, "{}", wrong);
            EXPECT_EQ(reply.status, 401) << r.method << " " << r.target << " [" << wrong << "]";
            EXPECT_EQ(reply.body, "");
            EXPECT_FALSE(reply.has_header("Cache-Control")) << r.method << " " << r.target;
        }
    }
    // Nothing was deleted by the refused requests.
    expect("GET", "/api/notificationEmails", "", 200, collection("/api/notificationEmails", {1}));
    // Methods a route does not accept are the web layer's 404, without the header.
    for (auto const& r :
         {std::make_pair("PUT", "/api/hypervisors"), std::make_pair("HEAD", "/api/notificationEmails/1"),
          std::make_pair("DELETE", "/api/hypervisors/1/_refreshStatus")}) {
        // These carry the right password, yet the method is not one the path takes, so the answer
        // is 404 and lacks the header that entity routes add.
        http_reply const reply = send(r.first, r.second);
        EXPECT_EQ(reply.status, 404) << r.first << " " << r.second;
        EXPECT_FALSE(reply.has_header("Cache-Control"));
    }
}

// Takes the notification email collection through creation, reading, replacing, modifying, refused
// bodies and deletion.
TEST_F(RestApi, NotificationEmailLifecycle) {
    std::string const name = "/api/notificationEmails";
    expect("GET", name, "", 200, collection(name, {}));
    expect("HEAD", name, "", 200, "");
    // The "id" in a POST body is ignored: the first row still gets id 1, as the listing {1, 2}
    // shows.
    expect("POST", name, R"({"address":"x@example.org","id":99})", 201, "");
    expect("POST", name, R"({"address":"y@example.org"})", 201, "");
    expect("GET", name, "", 200, collection(name, {1, 2}));
    // The item document holds delete, modify (PATCH), replace (PUT) and self links, then the row's
    // own members, all in alphabetical order.
    expect("GET", name + "/1", "", 200,
           "{\n  \"_links\": {\n    \"delete\": {\n      \"href\": \"/api/notificationEmails/1\",\n"
           "      \"method\": \"DELETE\"\n    },\n    \"modify\": {\n      \"href\": "
           "\"/api/notificationEmails/1\",\n      \"method\": \"PATCH\"\n    },\n    \"replace\": "
           "{\n      \"href\": \"/api/notificationEmails/1\",\n      \"method\": \"PUT\"\n    },\n"
           "    \"self\": {\n      \"href\": \"/api/notificationEmails/1\"\n    }\n  },\n"
           "  \"address\": \"x@example.org\",\n  \"id\": 1\n}");
    // An id in a PUT or PATCH body does not move the row: rows 1 and 2 keep their ids and hold the
    // new addresses, as the two GETs below check.
    expect("PUT", name + "/1", R"({"address":"z@example.org","id":2})", 200, "");
    expect("PATCH", name + "/2", R"({"address":"w@example.org","id":5})", 200, "");
    EXPECT_NE(send("GET", name + "/1").body.find("z@example.org"), std::string::npos);
    EXPECT_NE(send("GET", name + "/2").body.find("w@example.org"), std::string::npos);

    // Answers for rows that do not exist and bodies that cannot be used.
    expect("GET", name + "/9", "", 404, "");
    // A usable body on a missing row gives 404. A PATCH body with no member it can store gives 400
    // "No data", and that wins over the missing row's 404.
    expect("PUT", name + "/9", R"({"address":"q"})", 404, "");
    expect("PATCH", name + "/9", R"({"address":"q"})", 404, "");
    expect("PATCH", name + "/9", R"({"id":3})", 400, "No data");
    // JSON type errors answer 400 with the JSON library's message. A top-level array fails at
    // operator[] on a non-object.
    expect("PUT", name + "/9", R"({"address":1})", 400, "type must be string, but is number");
    expect("POST", name, "[1]", 400, "cannot use operator[] with array");
    expect("POST", name + "/1/anything", "", 404, "");
    // A truncated body answers with a parse error; rfind at position 0 checks "parse error - " as
    // a prefix.
    EXPECT_EQ(send("POST", name, "{").body.rfind("parse error - ", 0), 0u);
    // An empty PATCH body is refused with 400 as well.
    EXPECT_EQ(send("PATCH", name + "/1", "").status, 400);

    // The second DELETE of the same id answers 404. Ids are not reused, so the listing afterwards
    // holds only 2.
    expect("DELETE", name + "/1", "", 200, "");
    expect("DELETE", name + "/1", "", 404, "");
    expect("GET", name, "", 200, collection(name, {2}));
}

// Covers hypervisor documents and their actions, and checks that the password is always stored in
// encrypted form.
TEST_F(RestApi, HypervisorDocumentsActionsAndStoredPassword) {
    std::string const name = "/api/hypervisors";
    // The port goes in as the JSON string "443" and comes back as the number 443.
    expect("POST", name, hypervisor_body("lab", "\"443\""), 201, "");
    // Besides the usual links, a hypervisor has a hostSystems link to a filtered listing and two
    // POST actions. The password is absent from the document, and lastStatus is null.
    expect("GET", name + "/1", "", 200,
           "{\n  \"_links\": {\n    \"delete\": {\n      \"href\": \"/api/hypervisors/1\",\n"
           "      \"method\": \"DELETE\"\n    },\n    \"hostSystems\": {\n      \"href\": "
           "\"/api/hostSystems?hypervisor=1\"\n    },\n    \"modify\": {\n      \"href\": "
           "\"/api/hypervisors/1\",\n      \"method\": \"PATCH\"\n    },\n"
           "    \"refreshHostListing\": {\n      \"href\": \"/api/hypervisors/1/_refreshHostListing\",\n"
           "      \"method\": \"POST\"\n    },\n    \"refreshStatus\": {\n      \"href\": "
           "\"/api/hypervisors/1/_refreshStatus\",\n      \"method\": \"POST\"\n    },\n"
           "    \"replace\": {\n      \"href\": \"/api/hypervisors/1\",\n      \"method\": \"PUT\"\n"
           "    },\n    \"self\": {\n      \"href\": \"/api/hypervisors/1\"\n    }\n  },\n"
           "  \"hostname\": \"10.1.1.1\",\n  \"id\": 1,\n  \"lastStatus\": null,\n  \"name\": \"lab\",\n"
           "  \"port\": 443,\n  \"secureConnection\": true,\n  \"type\": \"other\",\n"
           "  \"username\": \"root\"\n}");

    // Every write keeps the password in its encrypted stored form.
    auto expect_stored = [&](int id, std::string const& plain) {
        // The stored form must be 44 or 64 characters from the base64 alphabet, and must decrypt
        // back to the plain password under the service's key.
        std::string const stored = stored_password(id);
        EXPECT_TRUE(stored.size() == 44 || stored.size() == 64) << stored;
        EXPECT_EQ(
            stored.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
        EXPECT_EQ(qo::detail::decrypt_pass(stored), plain);
    };
    expect_stored(1, hypervisor_password);
    // Kept to compare with the form stored after a rewrite with the same plain password.
    std::string const first = stored_password(1);
    expect("PUT", name + "/1", hypervisor_body("lab2"), 200, "");
    expect_stored(1, hypervisor_password);
    EXPECT_NE(stored_password(1), first);  // a fresh vector on every write
    // A PATCH that holds only a password rewrites that member; the appended "x" shows that the new
    // value reached storage.
    expect("PATCH", name + "/1", R"({"password":")" + hypervisor_password + "x\"}", 200, "");
    expect_stored(1, hypervisor_password + "x");

    // The listing after the creation failed: that leaves a trace.
    EXPECT_TRUE(service_->wait_for_log("Failed to list the hosts of lab: Unknown hypervisor type: other"));
    EXPECT_EQ(test_support::messages(service_->log(), "WARNING",
                                     "Failed to list the hosts of lab: Unknown hypervisor type: other")
                  .size(),
              1u);
    // Both actions answer 200 with their error text as the body. Only POST reaches them, action
    // names are case-sensitive, and an unknown id gives 404.
    expect("POST", name + "/1/_refreshStatus", "", 200, "Unknown hypervisor host type: other");
    expect("POST", name + "/1/_refreshHostListing", "", 200, "Unknown hypervisor type: other");
    expect("GET", name + "/1/_refreshStatus", "", 404, "");
    expect("POST", name + "/1/_refreshstatus", "", 404, "");
    expect("POST", name + "/7/_refreshStatus", "", 404, "");

    // Body errors answer 400 with their text; a member of the wrong type in PATCH is a 500.
    expect("POST", name, "{}", 400, "type must be string, but is null");
    // A port string that is not a number gives 400 "stoi", and one beyond range gives "number out
    // of range".
    expect("POST", name, hypervisor_body("x", "\"abc\""), 400, "stoi");
    expect("POST", name, hypervisor_body("x", "\"99999999999\""), 400, "number out of range");
    // PATCH accepts a numeric string port and stores it as the number 8443.
    expect("PATCH", name + "/1", R"({"port":"8443"})", 200, "");
    EXPECT_NE(send("GET", name + "/1").body.find("\"port\": 8443"), std::string::npos);
    // Unlike the 400s above, this exception leaves the handler and the service logs it as
    // uncaught.
    http_reply const wrong_kind = send("PATCH", name + "/1", R"({"name":5})");
    EXPECT_EQ(wrong_kind.status, 500);
    EXPECT_EQ(send("PATCH", name + "/1", R"({"password":5})").status, 500);
    EXPECT_TRUE(service_->wait_for_log("An uncaught exception occurred: type must be string, but is number"));
}

// A JSON string holding U+0000 is refused with the same 400 text on POST, PUT and PATCH. The row
// created in between keeps "ab", and the collection still holds one row, so no refused request
// wrote anything.
TEST_F(RestApi, StringsHoldingNulAreRefused) {
    std::string const name = "/api/notificationEmails";
    std::string const refused = "string must not hold the character U+0000";
    expect("POST", name, R"({"address":"a\u0000b"})", 400, refused);
    expect("POST", name, R"({"address":"ab"})", 201, "");
    expect("PUT", name + "/1", R"({"address":"a\u0000"})", 400, refused);
    expect("PATCH", name + "/1", R"({"address":"\u0000"})", 400, refused);
    EXPECT_NE(send("GET", name + "/1").body.find("\"address\": \"ab\""), std::string::npos);
    expect("GET", name, "", 200, collection(name, {1}));
}

// The host table is created on its first use like every other table: under the lock, waiting while
// another connection holds the file, and no error text carries a statement.
TEST_F(RestApi, HostTableCreationWaitsForTheFile) {
    // A first request, so the service is up and answering before the database file is locked.
    expect("GET", "/api/notificationEmails", "", 200, collection("/api/notificationEmails", {}));
    // A second connection takes an exclusive lock on the database file, which the host listing
    // must then wait out instead of failing.
    soci::session other(*soci::factory_sqlite3(), service_->database_file());
    other << "BEGIN EXCLUSIVE";
    http_reply listing;
    // The listing runs on its own thread with its own client, because the main thread must release
    // the lock while that request is still open.
    std::thread first_use([&] {
        test_support::http_client own(service_->port());
        listing = own.send({"GET", "/api/hostSystems", {{"authorization", dashboard_password}}, ""});
    });
    // 300 ms give the request time to reach the service and wait on the lock before COMMIT
    // releases it; join then waits for the reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other << "COMMIT";
    first_use.join();
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.body, collection("/api/hostSystems", {}));
    // No log text holds "CREATE", so no statement text reached the log.
    EXPECT_EQ(service_->log().find("CREATE"), std::string::npos);
}

TEST_F(RestApi, FiltersAndHostRowsOfAHypervisor) {
    expect("POST", "/api/hypervisors", hypervisor_body("a"), 201, "");
    // The second hypervisor has port 80 and a type with a space, which the percent-encoded filter
    // below selects.
    expect("POST", "/api/hypervisors", hypervisor_body("b", "80", "vm ware"), 201, "");
    expect("PATCH", "/api/hypervisors/2", R"({"secureConnection":false})", 200, "");
    std::string const host = R"({"name":"esx","ident":"i","num_sockets":2,"hypervisor":)";
    expect("POST", "/api/hostSystems", host + "1}", 201, "");
    // Only the second host row sets lastContactTime, so a filter on that value picks row 2 alone.
    expect("POST", "/api/hostSystems", host + "2,\"lastContactTime\":\"12\"}", 201, "");
    expect("POST", "/api/hostSystems", host + "1}", 201, "");
    // A host naming a hypervisor id that does not exist is refused by the foreign key. The 400
    // body carries the database's message but not the INSERT statement.
    http_reply const refused = send("POST", "/api/hostSystems", host + "9}");
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("FOREIGN KEY constraint failed"), std::string::npos) << refused.body;
    EXPECT_EQ(refused.body.find("INSERT"), std::string::npos) << refused.body;

    // Unknown query members such as colour are ignored. A stored true boolean matches "1" but not
    // "true". An empty value matches nothing, percent escapes are decoded, and for a repeated
    // member only one value counts ("name=a&name=b" gives 1).
    struct {
        std::string target;
        std::vector<int> ids;
    } const filters[] = {
        {"/api/hostSystems?hypervisor=1", {1, 3}},
        {"/api/hostSystems?hypervisor=2&colour=red", {2}},
        {"/api/hostSystems?colour=red", {1, 2, 3}},
        {"/api/hostSystems?lastContactTime=12", {2}},
        {"/api/hostSystems?name=", {}},
        {"/api/hypervisors?type=vm%20ware", {2}},
        {"/api/hypervisors?secureConnection=1&type=other", {1}},
        {"/api/hypervisors?secureConnection=true", {}},
        {"/api/hypervisors?name=a&name=b", {1}},
    };
    for (auto const& f : filters) {
        // The collection's links use the path without its query string.
        std::string const path = f.target.substr(0, f.target.find('?'));
        expect("GET", f.target, "", 200, collection(path, f.ids));
    }

    // Deleting a hypervisor takes its host rows with it.
    expect("DELETE", "/api/hypervisors/1", "", 200, "");
    // Host rows 1 and 3 belonged to hypervisor 1, so only row 2 is left.
    expect("GET", "/api/hostSystems", "", 200, collection("/api/hostSystems", {2}));
    // Host items have no deeper routes, so any method on a longer path is 404.
    expect("POST", "/api/hostSystems/2/anything", "", 404, "");
    expect("GET", "/api/hostSystems/2/anything", "", 404, "");
}

}  // namespace
