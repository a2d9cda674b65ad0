// The dashboard password: the login route's answers and the stored account row.
#include "app/api/login.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/secrets/encryption.h"
#include "tests/app/store/store_db_fixture.h"

namespace {

web::request make(web::method verb, const char* header, std::string body = {}) {
    web::request r;
    r.verb = verb;
    r.url = "/api/login";
    if (header) r.headers.emplace("Authorization", header);
    r.body = std::move(body);
    return r;
}

struct step {
    web::method verb;
    const char* header;  // nullptr: no header
    const char* body;
    int status;
    const char* answer;
};

void run_steps(std::vector<step> const& steps) {
    int n = 0;
    for (auto const& s : steps) {
        auto const reply = qo::handle_login(make(s.verb, s.header, s.body));
        EXPECT_EQ(reply.code, s.status) << "step " << n;
        EXPECT_EQ(reply.body, s.answer) << "step " << n;
        ++n;
    }
}

// The fixture empties the accounts table behind the login's back.
class Login : public store_db {
  protected:
    void SetUp() override {
        store_db::SetUp();
        qo::detail::forget_password_hash();
    }
};
using web::method;

TEST_F(Login, AnswersFollowTheStoredPassword) {
    run_steps({
        {method::Get, nullptr, "", 200, "first-time"},
        {method::Get, "", "", 200, "first-time"},
        {method::Get, "x", "", 401, "bad"},
        {method::Post, nullptr, "", 409, ""},
        {method::Patch, "anything", "pw", 200, ""},  // no password yet: no check
        {method::Get, "pw", "", 200, "ok"},
        {method::Get, nullptr, "", 200, "login"},
        {method::Get, "pX", "", 401, "bad"},
        {method::Get, "Basic pw", "", 401, "bad"},  // the whole value is the password
        {method::Patch, nullptr, "other", 401, ""},
        {method::Patch, "wrong", "other", 401, ""},
        {method::Get, "pw", "", 200, "ok"},
        {method::Post, "pw", "", 409, ""},
        {method::Patch, "pw", "new", 200, ""},
        {method::Get, "pw", "", 401, "bad"},
        {method::Get, "new", "", 200, "ok"},
    });
    EXPECT_TRUE(qo::authorized(std::string("new")));
    EXPECT_FALSE(qo::authorized(std::string("pw")));
}

TEST_F(Login, EmptyPasswordAdmitsEveryone) {
    run_steps({
        {method::Patch, nullptr, "", 200, ""},
        {method::Get, nullptr, "", 200, "login"},
        {method::Get, "x", "", 401, "bad"},
        {method::Patch, nullptr, "", 200, ""},
    });
    EXPECT_TRUE(qo::authorized(make(method::Get, nullptr)));
    EXPECT_FALSE(qo::authorized(make(method::Get, "x")));
}

// Header values lose white space at their ends and cannot carry control characters: such a password
// could be set but never presented.
TEST_F(Login, RefusesPasswordsAHeaderCannotCarry) {
    std::string const refused[] = {" pw",    "pw ", "pw\t", "p\tw", "p\nw", "p\rw", std::string("p\0w", 3),
                                   "p\x7fw", " "};
    for (std::string const& body : refused) {
        auto const reply = qo::handle_login(make(method::Patch, nullptr, body));
        EXPECT_EQ(reply.code, 400) << body;
        EXPECT_EQ(reply.body,
                  "The password must not begin or end with white space or contain control characters");
    }
    run_steps({
        {method::Get, nullptr, "", 200, "first-time"},      // nothing was set
        {method::Patch, nullptr, "p w \xc3\xa9", 200, ""},  // inner blanks and UTF-8 are fine
        {method::Get, "p w \xc3\xa9", "", 200, "ok"},
        {method::Patch, "p w \xc3\xa9", "new ", 400,
         "The password must not begin or end with white space or contain control characters"},
        {method::Patch, "wrong", "new ", 401, ""},  // the current password is checked first
        {method::Get, "p w \xc3\xa9", "", 200, "ok"},
    });
}

// A check reads the stored hash once; only a change of the password makes it read again, also when
// checks race with the change.
TEST_F(Login, ChecksReadTheHashOnceUntilItChanges) {
    ASSERT_EQ(qo::handle_login(make(method::Patch, nullptr, "pw0")).code, 200);
    EXPECT_TRUE(qo::authorized(std::string("pw0")));
    *raw() << "DELETE FROM accounts";  // behind the login's back: not seen
    EXPECT_TRUE(qo::authorized(std::string("pw0")));
    ASSERT_EQ(qo::handle_login(make(method::Patch, "pw0", "pw1")).code, 200);

    std::atomic<bool> done{false};
    std::vector<std::thread> checkers;
    for (int t = 0; t < 4; ++t)
        checkers.emplace_back([&] {
            while (!done) qo::authorized(std::string("pw1"));
        });
    for (int i = 2; i < 40; ++i) {
        std::string const current = "pw" + std::to_string(i - 1);
        ASSERT_EQ(qo::handle_login(make(method::Patch, current.c_str(), "pw" + std::to_string(i))).code, 200);
    }
    done = true;
    for (auto& t : checkers) t.join();
    EXPECT_TRUE(qo::authorized(std::string("pw39")));
    EXPECT_FALSE(qo::authorized(std::string("pw38")));
    EXPECT_FALSE(qo::authorized(std::string("pw1")));
}

TEST_F(Login, NoPasswordAuthorizesNobody) {
    EXPECT_FALSE(qo::authorized(make(method::Get, nullptr)));
    EXPECT_FALSE(qo::authorized(make(method::Get, "")));
}

TEST_F(Login, ConcurrentChangesLeaveExactlyRowOne) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 4; ++i) qo::handle_login(make(method::Patch, "", ""));
        });
    for (auto& t : threads) t.join();

    auto session = raw();
    EXPECT_EQ(scalar(*session, "SELECT COUNT(*) FROM accounts"), "1");
    EXPECT_EQ(scalar(*session, "SELECT id FROM accounts"), "1");
    std::string const hash = scalar(*session, "SELECT passwordHash FROM accounts");
    EXPECT_EQ(hash, qo::base64_encode(qo::sha256_hash("")));
    EXPECT_EQ(hash.size(), 44u);
}

}  // namespace
