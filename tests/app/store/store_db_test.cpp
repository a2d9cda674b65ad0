// Row operations, conversions, foreign keys and the retry rule against the real file.
#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/inventory/host_rows.h"
#include "app/secrets/encryption.h"
#include "app/store/kept_statements.h"
#include "tests/app/store/store_db_fixture.h"
#include "tests/support/eventually.h"

namespace {

using hypervisors = qo::detail::orm_base<qo::hypervisor>;
using hosts = qo::detail::orm_base<qo::host>;
using emails = qo::detail::orm_base<qo::notification_email>;

qo::hypervisor sample_hypervisor(std::string name = "lab") {
    qo::hypervisor h;
    h.name = std::move(name);
    h.hostname = "10.0.0.1";
    h.port = 443;
    h.username = "root";
    h.password = "stored";
    h.type = "vmware";
    h.secureConnection = true;
    return h;
}

qo::host sample_host(int hypervisor) {
    qo::host h;
    h.name = "esx";
    h.ident = "uuid";
    h.num_sockets = 2;
    h.hypervisor = hypervisor;
    h.lastContactTime = std::string("123");
    return h;
}

using StoreDb = store_db;

TEST_F(StoreDb, FieldConversionsRoundTrip) {
    qo::hypervisor unset = sample_hypervisor();
    unset.name = std::string(5000, 'n');  // longer than the declared VARCHAR(1024)
    qo::hypervisor empty_text = sample_hypervisor();
    empty_text.lastStatus = std::string();
    empty_text.secureConnection = false;
    int const a = hypervisors::_insert_impl(unset);
    int const b = hypervisors::_insert_impl(empty_text);

    auto session = raw();
    EXPECT_EQ(scalar(*session, "SELECT COUNT(*) FROM hypervisors WHERE lastStatus IS NULL"), "1");
    EXPECT_EQ(scalar(*session, "SELECT secureConnection FROM hypervisors WHERE id=" + std::to_string(b)),
              "0");

    auto got_a = hypervisors::get(a).get<qo::hypervisor>();
    EXPECT_EQ(got_a.name.size(), 5000u);
    EXPECT_FALSE(got_a.lastStatus.has_value());
    EXPECT_TRUE(got_a.secureConnection);
    auto got_b = hypervisors::get(b).get<qo::hypervisor>();
    ASSERT_TRUE(got_b.lastStatus.has_value());
    EXPECT_EQ(got_b.lastStatus.get(), "");
    EXPECT_FALSE(got_b.secureConnection);

    // Any integer but 0 written by another tool reads as true.
    *session << "UPDATE hypervisors SET secureConnection=5 WHERE id=" + std::to_string(b);
    EXPECT_TRUE(hypervisors::get(b).get<qo::hypervisor>().secureConnection);
}

TEST_F(StoreDb, IdsAreRowIdsAndMissingRowsAreReported) {
    qo::notification_email e;
    e.address = "a@example.org";
    EXPECT_EQ(emails::_insert_impl(e), 1);
    EXPECT_EQ(emails::_insert_impl(e), 2);
    EXPECT_TRUE(emails::delete_item(2));
    EXPECT_EQ(emails::_insert_impl(e), 2);

    for (int id : {0, -3, 99}) {
        EXPECT_EQ(emails::get(id).index(), 0u) << id;
        EXPECT_FALSE(emails::delete_item(id)) << id;
        EXPECT_FALSE(emails::_update_full(e, id)) << id;
        EXPECT_FALSE(emails::_update_partial({{"address", "x"}}, id)) << id;
    }
    auto const rows = emails::all();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id + rows[1].id, 3);
}

TEST_F(StoreDb, PartialUpdates) {
    int const id = hypervisors::_insert_impl(sample_hypervisor());
    EXPECT_TRUE(hypervisors::_update_partial(
        {{"port", "8443"}, {"lastStatus", "seen"}, {"colour", "red"}, {"secureConnection", false}}, id));
    auto h = hypervisors::get(id).get<qo::hypervisor>();
    EXPECT_EQ(h.port, 8443);
    EXPECT_EQ(h.lastStatus.get(), "seen");
    EXPECT_FALSE(h.secureConnection);
    EXPECT_EQ(h.name, "lab");

    EXPECT_TRUE(hypervisors::_update_partial({{"lastStatus", nullptr}}, id));
    EXPECT_FALSE(hypervisors::get(id).get<qo::hypervisor>().lastStatus.has_value());

    struct {
        nlohmann::json members;
        std::string text;
        bool domain;  // else std::invalid_argument
    } const failures[] = {
        {nlohmann::json::object(), "No data", false},
        {{{"colour", "red"}}, "No data", false},
        {nlohmann::json::array(), "No data", false},
        {{{"lastStatus", 5}}, "type must be string, but is number", true},
        {{{"name", 5}}, "type must be string, but is number", true},
        {{{"name", nullptr}}, "type must be string, but is null", true},
        {{{"secureConnection", 1}}, "type must be boolean, but is number", true},
        {{{"port", "x"}}, "stoi", false},
        {{{"port", "99999999999"}}, "number out of range", false},
        {{{"password", 5}}, "type must be string, but is number", true},
        {{{"password", nullptr}}, "type must be string, but is null", true},
    };
    for (auto const& f : failures) {
        try {
            hypervisors::_update_partial(f.members, id);
            ADD_FAILURE() << f.members.dump();
        } catch (std::domain_error const& e) {
            EXPECT_TRUE(f.domain) << f.members.dump();
            EXPECT_EQ(e.what(), f.text);
        } catch (std::invalid_argument const& e) {
            EXPECT_FALSE(f.domain) << f.members.dump();
            EXPECT_EQ(e.what(), f.text);
        }
    }
    EXPECT_EQ(hypervisors::get(id).get<qo::hypervisor>().port, 8443);
}

TEST_F(StoreDb, PasswordUpdateStoresEncryptedForm) {
    int const id = hypervisors::_insert_impl(sample_hypervisor());
    ASSERT_TRUE(hypervisors::_update_partial({{"password", "new secret"}}, id));
    std::string const stored = hypervisors::get(id).get<qo::hypervisor>().password;
    EXPECT_NE(stored, "new secret");
    EXPECT_EQ(stored.size(), 44u);
    EXPECT_EQ(qo::detail::decrypt_pass(stored), "new secret");
}

TEST_F(StoreDb, HostRowsFollowTheirHypervisor) {
    int const hv = hypervisors::_insert_impl(sample_hypervisor());
    int const other = hypervisors::_insert_impl(sample_hypervisor("other"));
    hosts::_insert_impl(sample_host(hv));
    hosts::_insert_impl(sample_host(hv));
    int const kept = hosts::_insert_impl(sample_host(other));

    // A host naming no hypervisor is refused; the error names neither statement nor values.
    try {
        hosts::_insert_impl(sample_host(999));
        ADD_FAILURE() << "insert accepted";
    } catch (soci::sqlite3_soci_error const& e) {
        EXPECT_NE(std::string(e.what()).find("FOREIGN KEY"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("uuid"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("INSERT"), std::string::npos) << e.what();
    }

    EXPECT_TRUE(hypervisors::delete_item(hv));
    EXPECT_FALSE(hypervisors::delete_item(hv));
    auto const left = hosts::all();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, kept);
    EXPECT_EQ(left[0].lastContactTime.get(), "123");
}

TEST_F(StoreDb, StatementsWaitOutAnotherConnectionsLock) {
    qo::notification_email e;
    e.address = "a@example.org";
    int const id = emails::_insert_impl(e);

    auto other = raw();
    *other << "BEGIN EXCLUSIVE";
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        released = true;
        *other << "COMMIT";
    });
    auto const read = emails::get(id);
    bool const was_released = released;
    holder.join();
    EXPECT_TRUE(was_released);
    ASSERT_EQ(read.index(), 1u);
    EXPECT_EQ(read.get<qo::notification_email>().address, "a@example.org");
}

// One number read as the routes read, on the calling thread's session.
int read_number(std::string const& sql) {
    return qo::detail::keep_trying_reader{}
           << [&] { return qo::detail::statements_of(qo::detail::thread_session()).query_number(sql); };
}

// Another connection has just created a table and holds the file. SQLite looks the table up in the
// session's copy of the schema, which predates it, and can compare that copy with the file only once
// the file is free: until then the read must wait (or say that it would), never report the table
// missing. A table that is missing is reported at once, in either mode.
TEST_F(StoreDb, ATableJustCreatedElsewhereIsNeverTakenForMissing) {
    auto other = raw();
    {
        // This thread's session read the schema in SetUp, before the table existed.
        *other << "CREATE TABLE created_later (n INTEGER)";
        *other << "INSERT INTO created_later VALUES (7)";
        *other << "BEGIN EXCLUSIVE";
        qo::detail::no_waiting here;
        EXPECT_THROW(read_number("SELECT n FROM created_later"), qo::detail::would_wait);
        *other << "COMMIT";
        EXPECT_EQ(read_number("SELECT n FROM created_later"), 7);
    }
    {
        std::atomic<int> refusals{0};
        std::promise<void> schema_read, held;
        auto read = std::async(std::launch::async, [&] {
            soci::session& s = qo::detail::thread_session();
            EXPECT_EQ(read_number("SELECT count(*) FROM notificationEmails"), 0);
            // Stands in for the session's own handler, which gives up after about a second.
            sqlite_api::sqlite3_busy_handler(
                qo::detail::native(s),
                [](void* count, int) {
                    ++*static_cast<std::atomic<int>*>(count);
                    return 0;
                },
                &refusals);
            schema_read.set_value();
            held.get_future().wait();
            return read_number("SELECT n FROM created_too");
        });
        schema_read.get_future().wait();
        *other << "CREATE TABLE created_too (n INTEGER)";
        *other << "INSERT INTO created_too VALUES (8)";
        *other << "BEGIN EXCLUSIVE";
        held.set_value();
        // Refused more than once: the read goes on past its first refusal.
        EXPECT_TRUE(test_support::eventually([&] {
            return refusals > 1 || read.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        *other << "COMMIT";
        EXPECT_EQ(read.get(), 8);
    }
    for (bool const waiting : {false, true}) {
        std::optional<qo::detail::no_waiting> here;
        if (!waiting) here.emplace();
        try {
            read_number("SELECT n FROM created_never");
            ADD_FAILURE() << waiting;
        } catch (soci::sqlite3_soci_error const& e) {
            EXPECT_EQ(std::string(e.what()), "no such table: created_never") << waiting;
        }
    }
}

// The file holds the password hash and the stored hypervisor passwords: opening a session leaves it
// readable by its owner only, also when it was made readable for everyone.
TEST_F(StoreDb, SessionsKeepTheFileToItsOwner) {
    ASSERT_EQ(::chmod(qo::database_path().c_str(), 0644), 0);
    auto const session = qo::get_db_session();
    struct stat st {};
    ASSERT_EQ(::stat(qo::database_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int one = 0;
    *session << "SELECT 1", soci::into(one);
    EXPECT_EQ(one, 1);
}

// A read keeps its statement prepared for the next read of the same row, but never the file: an
// idle thread that has read must not keep another connection from writing.
TEST_F(StoreDb, ReadsLeaveTheFileFree) {
    qo::notification_email e;
    e.address = "a@example.org";
    int const id = emails::_insert_impl(e);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(emails::get(id).index(), 1u);
        ASSERT_EQ(emails::get(id + 1).index(), 0u);
        auto other = raw();  // no busy time-out: a lock held anywhere fails at once
        EXPECT_NO_THROW(*other << "BEGIN EXCLUSIVE") << round;
        EXPECT_NO_THROW(*other << "ROLLBACK") << round;
    }
}

// Reads take no lock of this process: SQLite's file locks alone must keep a replacement of a
// hypervisor's host rows (one transaction) from being seen half done.
TEST_F(StoreDb, ReadersNeverSeeAHalfWrittenReplacement) {
    int const hv = hypervisors::_insert_impl(sample_hypervisor());
    constexpr std::size_t rows = 20;
    std::vector<qo::host> listing(rows, sample_host(hv));
    qo::detail::replace_host_rows(hv, listing);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    std::vector<std::string> seen(4);
    for (std::size_t r = 0; r < seen.size(); ++r)
        readers.emplace_back([&, r] {
            // As the collection route lists a hypervisor's hosts.
            while (!done) {
                std::size_t const count = qo::detail::keep_trying_reader{} << [&] {
                    std::string const owner = std::to_string(hv);
                    soci::rowset<int> ids = (hosts::session().prepare
                                                 << "SELECT id FROM hostSystems WHERE hypervisor=:hypervisor",
                                             soci::use(owner, "hypervisor"));
                    return static_cast<std::size_t>(std::distance(ids.begin(), ids.end()));
                };
                if (count != rows) seen[r] += std::to_string(count) + " ";
                ++reads;
            }
        });
    for (int i = 0; i < 200 || reads < 200; ++i) qo::detail::replace_host_rows(hv, listing);
    done = true;
    for (auto& t : readers) t.join();
    for (auto const& counts : seen) EXPECT_EQ(counts, "") << "row counts seen besides " << rows;
    EXPECT_EQ(hosts::all().size(), rows);
}

// Writes that wait for the lock together are committed together; one that fails is undone alone and
// its caller alone gets the error.
TEST_F(StoreDb, ConcurrentWritesFailAlone) {
    int const hv = hypervisors::_insert_impl(sample_hypervisor());
    constexpr int threads = 16, each = 20;
    std::atomic<int> refused{0};
    std::vector<std::vector<int>> ids(threads);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                bool const bad = (t + i) % 4 == 0;  // names no hypervisor: refused by the foreign key
                try {
                    ids[t].push_back(hosts::_insert_impl(sample_host(bad ? hv + 1000 : hv)));
                    EXPECT_FALSE(bad);
                } catch (soci::sqlite3_soci_error const& e) {
                    EXPECT_TRUE(bad) << e.what();
                    EXPECT_EQ(std::string(e.what()), "FOREIGN KEY constraint failed");
                    ++refused;
                }
            }
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(refused, threads * each / 4);
    std::vector<int> all_ids;
    for (auto const& mine : ids) all_ids.insert(all_ids.end(), mine.begin(), mine.end());
    std::sort(all_ids.begin(), all_ids.end());
    EXPECT_EQ(std::adjacent_find(all_ids.begin(), all_ids.end()), all_ids.end());  // every id once
    auto const rows = hosts::all();
    ASSERT_EQ(rows.size(), all_ids.size());
    for (auto const& row : rows) EXPECT_TRUE(std::binary_search(all_ids.begin(), all_ids.end(), row.id));
}

// A write whose preparation finds the file held by another connection fails, and leaves none of the values
// it was given behind (LeakSanitizer checks it at the end of the process).
TEST_F(StoreDb, AWriteWhosePreparationFindsTheFileBusyLeavesNothingBehind) {
    auto holder = raw();
    *holder << "BEGIN EXCLUSIVE";
    std::thread([] {
        // A thread of its own: its session has not read the schema yet, so preparing needs the file.
        soci::session& s = qo::detail::thread_session();
        EXPECT_THROW(qo::detail::statements_of(s).execute("DELETE FROM notificationEmails WHERE id=:id",
                                                          [](soci::values& v) { v.set("id", 1); }),
                     soci::soci_error);
    }).join();
    *holder << "COMMIT";
}

}  // namespace
