#include "app/store/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/store/kept_statements.h"

namespace qo {

namespace {

std::string& path_in_use() {
    static std::string path = "/var/opt/Quorvalentix/vemmickd/lib/main.db";
    return path;
}

// Engine settings that must precede the first connection of the process.
void configure_engine() {
    static bool const configured = [] {
        // No connection is shared between threads, so the per-connection mutexes are pure cost.
        sqlite_api::sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
        // Allocation statistics take one global mutex on every allocation; nothing reads them.
        sqlite_api::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

// The file holds the password hash and the stored hypervisor passwords: its directory is created for
// the owner only, and the file (whose mode SQLite gives its journal too) is readable by the owner only,
// also when an earlier version created it for everyone.
void prepare_file(std::string const& path) {
    std::string const dir = path.substr(0, path.rfind('/'));
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        std::string const part = dir.substr(0, slash);
        bool const last = slash == std::string::npos;
        ::mkdir(part.c_str(), last ? 0700 : 0755);  // an error shows when SQLite opens the file
        if (last) break;
    }
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
}

}  // namespace

std::string const& database_path() { return path_in_use(); }

std::unique_ptr<soci::session> get_db_session() {
    configure_engine();
    prepare_file(database_path());
    return std::make_unique<soci::session>(*soci::factory_sqlite3(), database_path());
}

namespace detail {

void set_database_path(std::string path) { path_in_use() = std::move(path); }

namespace {

// False while a no_waiting lives on the thread.
thread_local bool may_wait_here = true;

// Another connection holds the file: wait a little and let SQLite try again. A writer keeps its claim
// meanwhile, so readers that arrive later wait for it instead of starving it. After about a second the
// attempt fails with SQLITE_BUSY and the retry rule takes over. Where waiting is not allowed, the
// attempt fails at once.
int wait_while_busy(void*, int attempts) {
    if (attempts >= 2000 || !may_wait_here) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(std::min(50 * (attempts + 1), 500)));
    return 1;
}

// A thread's session and the statements kept on it, declared last so that they are destroyed first.
struct thread_store {
    std::unique_ptr<soci::session> session;
    std::unique_ptr<kept_statements> statements;
};

thread_store& this_thread_store() {
    thread_local thread_store mine;
    if (!mine.session) {
        std::unique_ptr<soci::session> opened = get_db_session();
        sqlite_api::sqlite3_busy_handler(native(*opened), wait_while_busy, nullptr);
        try {
            *opened << "PRAGMA foreign_keys = ON";
        } catch (soci::soci_error const& e) {
            rethrow_plain(e);
        }
        mine.statements = std::make_unique<kept_statements>(*opened);
        mine.session = std::move(opened);
    }
    return mine;
}

}  // namespace

no_waiting::no_waiting() : allowed_before_(may_wait_here) { may_wait_here = false; }

no_waiting::~no_waiting() { may_wait_here = allowed_before_; }

bool waiting_allowed() { return may_wait_here; }

soci::session& thread_session() { return *this_thread_store().session; }

kept_statements& statements_of(soci::session& session) {
    thread_store& mine = this_thread_store();
    if (mine.session.get() != &session) throw std::logic_error("kept statements of another thread's session");
    return *mine.statements;
}

sqlite_api::sqlite3* native(soci::session& session) {
    return static_cast<soci::sqlite3_session_backend*>(session.get_backend())->conn_;
}

std::mutex& database_lock() {
    static std::mutex lock;
    return lock;
}

std::mutex create_table_lock;

schema_copy renew_schema() {
    sqlite_api::sqlite3* const db = native(thread_session());
    sqlite_api::sqlite3_stmt* probe = nullptr;
    // Running any statement compares the copy its text was prepared on with the file, and on a
    // difference reads the schema again and prepares the text anew.
    int result =
        sqlite_api::sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master LIMIT 0", -1, &probe, nullptr);
    if (result == SQLITE_OK) result = sqlite_api::sqlite3_step(probe);
    bool const renewed =
        probe != nullptr && sqlite_api::sqlite3_stmt_status(probe, SQLITE_STMTSTATUS_REPREPARE, 0) != 0;
    sqlite_api::sqlite3_finalize(probe);
    if (is_busy_or_locked(result)) return schema_copy::unknown;
    return renewed ? schema_copy::renewed : schema_copy::current;
}

void retry_pause() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

void rethrow_plain(soci::soci_error const& e) {
    std::string message = e.get_error_message();
    if (auto const* sqlite = dynamic_cast<soci::sqlite3_soci_error const*>(&e)) {
        // The backend puts its own function's name before SQLite's message.
        std::string const backend = "sqlite3_statement_backend::";
        std::size_t const colon = message.find(": ");
        if (message.compare(0, backend.size(), backend) == 0 && colon != std::string::npos)
            message.erase(0, colon + 2);
        throw soci::sqlite3_soci_error(message, sqlite->result());
    }
    throw soci::soci_error(message);
}

namespace {

struct write_request {
    void (*work)(void*, soci::session&) = nullptr;
    void* context = nullptr;
    std::exception_ptr error;
    bool failed = false;  // undone; error holds why
    bool done = false;    // committed or failed; set under queue_mutex
};

// The writes waiting to be committed. One thread at a time commits (`writing`): it takes every write
// waiting as one set, and the others wait on `queue_changed` until theirs is done.
std::mutex queue_mutex;
std::condition_variable queue_changed;
std::vector<write_request*> queue;
bool writing = false;

// Thrown when a write's error ended the whole transaction: the others run again.
struct transaction_lost {};

bool in_transaction(soci::session& s) { return !sqlite_api::sqlite3_get_autocommit(native(s)); }

// Every write of the set that has not failed yet fails with `error`.
void fail_remaining(std::vector<write_request*> const& set, std::exception_ptr const& error) {
    for (write_request* r : set)
        if (!r->failed) {
            r->error = error;
            r->failed = true;
        }
}

// One attempt at the set: BEGIN IMMEDIATE, each write in a savepoint of its own, COMMIT.
void commit_once(soci::session& s, std::vector<write_request*> const& set) {
    kept_statements& kept = statements_of(s);
    kept.execute("BEGIN IMMEDIATE");
    for (write_request* r : set) {
        if (r->failed) continue;
        kept.execute("SAVEPOINT one_write");
        try {
            r->work(r->context, s);
            kept.execute("RELEASE one_write");
        } catch (...) {
            std::exception_ptr const error = std::current_exception();
            try {
                std::rethrow_exception(error);
            } catch (soci::sqlite3_soci_error const& e) {
                if (is_busy_or_locked(e.result())) throw;
            } catch (...) {
            }
            r->error = error;
            r->failed = true;
            // Some errors (a full disk, an I/O error) end the transaction with the others' changes.
            if (!in_transaction(s)) throw transaction_lost{};
            kept.execute("ROLLBACK TO one_write");
            kept.execute("RELEASE one_write");
        }
    }
    kept.execute("COMMIT");
}

void commit(soci::session& s, std::vector<write_request*> const& set) {
    for (;;) {
        try {
            commit_once(s, set);
            return;
        } catch (soci::sqlite3_soci_error const& e) {
            if (in_transaction(s)) sqlite_api::sqlite3_exec(native(s), "ROLLBACK", nullptr, nullptr, nullptr);
            if (!is_busy_or_locked(e.result())) {
                // BEGIN or COMMIT itself failed: every write of the set fails with it.
                fail_remaining(set, std::current_exception());
                return;
            }
            retry_pause();
        } catch (transaction_lost const&) {
        }
    }
}

}  // namespace

void run_write(void (*work)(void*, soci::session&), void* context) {
    if (!may_wait_here) throw would_wait();
    write_request mine;
    mine.work = work;
    mine.context = context;
    std::unique_lock<std::mutex> lock(queue_mutex);
    queue.push_back(&mine);
    while (!mine.done) {
        if (writing) {
            queue_changed.wait(lock);
            continue;
        }
        writing = true;
        std::vector<write_request*> set;
        set.swap(queue);
        lock.unlock();
        {
            std::lock_guard<std::mutex> writer(database_lock());
            try {
                commit(thread_session(), set);
            } catch (...) {  // no session, or no memory: every write of the set fails
                fail_remaining(set, std::current_exception());
            }
        }
        lock.lock();
        for (write_request* r : set) r->done = true;
        writing = false;
        // Wakes the writers of this set, and the others so that one of them commits the next set.
        queue_changed.notify_all();
    }
    lock.unlock();
    if (!mine.failed) return;
    try {
        std::rethrow_exception(mine.error);
    } catch (soci::soci_error const& e) {
        rethrow_plain(e);
    }
}

}  // namespace detail
}  // namespace qo
