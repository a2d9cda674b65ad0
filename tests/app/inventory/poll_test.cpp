// One poll cycle against a database of the test's own: endpoint tests and host ageing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "app/inventory/hypervisor.h"
#include "app/inventory/contact_time.h"
#include "app/inventory/host_rows.h"
#include "app/inventory/poll.h"
#include "app/store/host.h"
#include "app/store/orm.h"
#include "tests/app/inventory/inventory_fixture.h"
#include "tests/app/inventory/inventory_sim_process.h"
#include "tests/support/refusing_port.h"

namespace {

using qo::detail::orm_base;

constexpr std::int64_t second = 1'000'000'000;
constexpr std::int64_t three_days = 259'200 * second;

struct age_case {
    const char* name;
    const char* text;     // stored lastContactTime when not computed from the age
    std::int64_t age_ns;  // used when text is null and present is set
    bool present;
    bool kept;
    std::vector<std::string> lines;
};

class PollTest : public qo_test::DatabaseTest {};

// Listings write the wall clock; rows of earlier versions hold the monotonic clock, which restarts with
// the machine.
TEST(ContactAge, WallClockAndEarlierMonotonicReadings) {
    constexpr std::int64_t wall = 1'700'000'000 * second;
    constexpr std::int64_t uptime = 3'600 * second;  // the machine started an hour ago
    struct {
        const char* what;
        std::uint64_t stored;
        std::int64_t age;
    } const cases[] = {
        {"wall clock", wall - 5 * second, 5 * second},
        {"wall clock set back since", wall + 5 * second, -5 * second},
        {"monotonic, this start", uptime - 60 * second, 60 * second},
        {"monotonic, before the restart", uptime + 100 * second, uptime},
        {"monotonic, long before the restart", 30 * three_days, uptime},
        {"a client's small number", 12, uptime - 12},
    };
    for (auto const& c : cases)
        EXPECT_EQ(qo::detail::contact_age_ns(c.stored, wall, uptime), c.age) << c.what;
    // A row listed before a restart goes three days after the restart at the latest.
    EXPECT_GT(qo::detail::contact_age_ns(uptime * 100, wall, three_days + 1), three_days);
}

TEST_F(PollTest, NothingRegisteredWritesNothing) {
    std::string const log = capture_log([] { qo::poll_hosts(); });
    EXPECT_EQ(log, "");
}

TEST_F(PollTest, AgesHostsByTheirLastContact) {
    int const owner = add_hypervisor("owner", "none", "127.0.0.1", 1);
    // The unreadable row comes first: it must not keep the poll from the others. Ages lie half a second
    // off the bounds (reported beyond ten seconds, removed beyond three days).
    std::vector<age_case> const cases = {
        {"garbage", "abc", 0, true, true, {"[WARNING ] Unreadable last contact time for host garbage"}},
        {"empty", "", 0, true, true, {"[WARNING ] Unreadable last contact time for host empty"}},
        {"absent",
         nullptr,
         0,
         false,
         true,
         {"[WARNING ] No last contact time for host absent (Cannot poll)"}},
        {"fresh", nullptr, 9 * second + second / 2, true, true, {}},
        {"ten",
         nullptr,
         10 * second + second / 2,
         true,
         true,
         {"[INFO    ] Last contact with ten was 10 seconds ago."}},
        {"under",
         nullptr,
         three_days - second / 2,
         true,
         true,
         {"[INFO    ] Last contact with under was 259199 seconds ago."}},
        {"over",
         nullptr,
         three_days + second / 2,
         true,
         false,
         {"[INFO    ] Last contact with over was 259200 seconds ago.",
          "[WARNING ] Last contact with over more than three days prior."}},
        {"future", nullptr, -100 * second, true, true, {}},
    };
    std::int64_t const now = qo::detail::wall_clock_now_ns();
    for (age_case const& c : cases) {
        qo::host h;
        h.name = c.name;
        h.ident = "ident";
        h.num_sockets = 1;
        h.hypervisor = owner;
        if (c.present) h.lastContactTime = c.text ? std::string(c.text) : std::to_string(now - c.age_ns);
        orm_base<qo::host>::_insert_impl(h);
    }

    std::string const log = capture_log([] { qo::poll_hosts(); });
    // The poll read the clock up to this much later than the rows were written: a host's age then lies
    // between its age in the table and that plus the delay.
    std::int64_t const delay = qo::detail::wall_clock_now_ns() - now;

    std::vector<std::string> remaining;
    for (qo::host const& h : orm_base<qo::host>::all()) remaining.push_back(h.name);
    for (age_case const& c : cases) {
        SCOPED_TRACE(c.name);
        bool const found = std::find(remaining.begin(), remaining.end(), c.name) != remaining.end();
        std::size_t mentions = 0;
        for (std::size_t at = log.find(std::string(" ") + c.name + " "); at != std::string::npos;
             at = log.find(std::string(" ") + c.name + " ", at + 1))
            ++mentions;
        if (c.text || !c.present || delay < second / 2) {
            // As the table says: the usual case, where the delay moves no age across a second or a bound.
            EXPECT_EQ(found, c.kept);
            for (std::string const& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << log;
            EXPECT_EQ(mentions, c.lines.size()) << log;
            continue;
        }
        // A slow machine: what the age at the poll, somewhere in [youngest, oldest], allows.
        std::int64_t const youngest = c.age_ns, oldest = c.age_ns + delay;
        std::smatch m;
        std::string const about = "Last contact with " + std::string(c.name);
        bool const reported = std::regex_search(log, m, std::regex(about + R"( was (\d+) seconds ago\.)"));
        bool const removed = log.find(about + " more than three days prior.") != std::string::npos;
        EXPECT_TRUE(reported || youngest <= 10 * second) << log;
        EXPECT_TRUE(!reported || oldest > 10 * second) << log;
        if (reported) {
            EXPECT_GE(std::stoll(m[1]), youngest / second) << log;
            EXPECT_LE(std::stoll(m[1]), oldest / second) << log;
        }
        EXPECT_TRUE(removed || youngest <= three_days) << log;
        EXPECT_TRUE(!removed || oldest > three_days) << log;
        EXPECT_EQ(found, !removed);
        EXPECT_EQ(mentions, (reported ? 1u : 0u) + (removed ? 1u : 0u)) << log;
    }
}

TEST_F(PollTest, TestsEveryEndpointAndOnlyLogsFailures) {
    add_hypervisor("odd", "VMware", "127.0.0.1", 1);
    test_support::refusing_port const refusing;
    add_hypervisor("gone", "vmware", "127.0.0.1", refusing.port());
    add_hypervisor("last", "none", "127.0.0.1", 1);

    std::string const log = capture_log([] { qo::poll_hosts(); });

    std::size_t const odd = log.find("[INFO    ] Refreshing information for Hypervisor: odd\n");
    std::size_t const gone = log.find("[INFO    ] Refreshing information for Hypervisor: gone\n");
    std::size_t const last = log.find("[INFO    ] Refreshing information for Hypervisor: last\n");
    ASSERT_NE(odd, std::string::npos) << log;
    ASSERT_NE(gone, std::string::npos) << log;
    ASSERT_NE(last, std::string::npos) << log;
    EXPECT_LT(odd, gone);
    EXPECT_LT(gone, last);
    // Unknown types are not contacted and not reported; the unreachable endpoint is.
    EXPECT_EQ(log.find("Failed to contact host odd"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to contact host last"), std::string::npos) << log;
    EXPECT_NE(log.find("[WARNING ] Failed to contact host gone: "), std::string::npos) << log;
    // The test stores nothing.
    for (qo::hypervisor const& h : orm_base<qo::hypervisor>::all()) EXPECT_FALSE(h.lastStatus.has_value());
}

}  // namespace

namespace {

// A listing that replaces a hypervisor's rows between the poll's read and its removal: the new row
// takes the id of the old one it replaces, and only the rows as they were read may go.
TEST_F(PollTest, RemovalSparesARowWrittenSinceTheRead) {
    int const replaced = add_hypervisor("replaced", "none", "127.0.0.1", 1);
    int const untouched = add_hypervisor("untouched", "none", "127.0.0.1", 1);
    std::string const stale = std::to_string(qo::detail::wall_clock_now_ns() - three_days - 60 * second);
    auto row = [](std::string const& name, int owner, std::string const& contact) {
        qo::host h;
        h.name = name;
        h.ident = "ident";
        h.num_sockets = 1;
        h.hypervisor = owner;
        h.lastContactTime = contact;
        return h;
    };
    orm_base<qo::host>::_insert_impl(row("old-untouched", untouched, stale));
    // The highest id, so that its replacement takes it again.
    int const old_id = orm_base<qo::host>::_insert_impl(row("old-replaced", replaced, stale));

    std::vector<qo::host> judged;
    capture_log([&] { judged = qo::detail::hosts_to_age_out(); });
    ASSERT_EQ(judged.size(), 2u);

    qo::detail::replace_host_rows(replaced, {row("new", replaced, qo::detail::contact_time_now())});
    std::vector<qo::host> const listed = orm_base<qo::host>::all();
    auto const fresh =
        std::find_if(listed.begin(), listed.end(), [](qo::host const& h) { return h.name == "new"; });
    ASSERT_NE(fresh, listed.end());
    ASSERT_EQ(fresh->id, old_id) << "the store did not reuse the id; the case shows nothing";

    for (qo::host const& h : judged) qo::detail::age_out(h);

    std::vector<std::string> remaining;
    for (qo::host const& h : orm_base<qo::host>::all()) remaining.push_back(h.name);
    EXPECT_EQ(remaining, std::vector<std::string>{"new"});
}

}  // namespace
