// The service's database file, each thread's session on it, the database lock and the retry rule.
#pragma once

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace qo {

// The one database file of the service: "/var/opt/Quorvalentix/vemmickd/lib/main.db".
std::string const& database_path();

// A new session on the service's database; the caller owns and closes it. Opening creates the
// directory and the file readable by the owner only; a failure to open throws soci::sqlite3_soci_error.
std::unique_ptr<soci::session> get_db_session();

namespace detail {

// Test builds keep the database elsewhere: call before the first session opens.
void set_database_path(std::string path);

// The calling thread's session, opened with get_db_session() on first use and kept until the thread
// ends, with foreign keys on; it waits a little for a file that another connection holds.
soci::session& thread_session();

// SQLite's own handle of a session (for what SOCI does not offer).
sqlite_api::sqlite3* native(soci::session& session);

// Writes run one set at a time in this process under this lock. Not recursive.
std::mutex& database_lock();

// Held (before any entity's own creation mutex) while a table is created.
extern std::mutex create_table_lock;

// True for SQLITE_BUSY (5) and SQLITE_LOCKED (6): another connection holds the file.
inline bool is_busy_or_locked(int result) { return result == 5 || result == 6; }

// Thrown instead of waiting, on a thread where waiting is not allowed (see no_waiting).
struct would_wait : std::runtime_error {
    would_wait() : std::runtime_error("The database is in use") {}
};

// While one lives on a thread, the database calls made there never wait: a read that finds the file
// held by another connection, the first use of a table (its creation is a write) and every write
// (which waits for the write lock and the sync of the file) throw would_wait instead. For threads
// that must stay responsive; they may nest.
class no_waiting {
  public:
    no_waiting();
    ~no_waiting();
    no_waiting(no_waiting const&) = delete;
    no_waiting& operator=(no_waiting const&) = delete;

  private:
    bool const allowed_before_;
};

// False while a no_waiting lives on the calling thread.
bool waiting_allowed();

// A short pause between attempts so a waiting thread does not burn a core.
void retry_pause();

// Rebuilds a database error with SQLite's result code and message alone: SOCI adds to what() the
// statement and its bound values, which may hold secrets and must reach no client or log.
[[noreturn]] void rethrow_plain(soci::soci_error const& e);

// Runs one write: work(s) on the session the process writes through, under database_lock(), as one
// atomic unit. Writes that arrive while another is being committed are committed together, one
// savepoint each, so that they share one sync of the file; a write that fails is undone alone and
// its caller gets the error. The set is run again while SQLite reports SQLITE_BUSY or SQLITE_LOCKED.
// Returns once the write is committed, or throws what it threw (database errors made plain).
void run_write(void (*work)(void* context, soci::session& s), void* context);

// `keep_trying_runner{} << f` runs a write f(soci::session&) with run_write and returns what f
// returns. f may run more than once (when the file was busy): it must only do SQL and set its results.
struct keep_trying_runner {
    template <class F>
    auto operator<<(F&& f) const -> decltype(f(std::declval<soci::session&>())) {
        using function = std::remove_reference_t<F>;
        using result_type = decltype(f(std::declval<soci::session&>()));
        struct call {
            function& f;
            std::optional<std::conditional_t<std::is_void<result_type>::value, bool, result_type>> result;
        } state{f, std::nullopt};
        run_write(
            [](void* context, soci::session& s) {
                auto& c = *static_cast<call*>(context);
                if constexpr (std::is_void<result_type>::value)
                    c.f(s);
                else
                    c.result = c.f(s);
            },
            &state);
        if constexpr (!std::is_void<result_type>::value) return std::move(*state.result);
    }
};

// What renew_schema() found.
enum class schema_copy { current, renewed, unknown };

// Compares the calling thread's session's copy of the schema with the file and reads it again if it is
// older (another connection created a table since): current, renewed, or unknown when the file is held
// by another connection beyond what the session waits for.
schema_copy renew_schema();

// `keep_trying_reader{} << f` runs a read f() on the calling thread's session with the same repetition
// but without the database lock: SQLite's file locks give each statement a view of whole transactions,
// and every write that changes more than one row does so in one transaction.
struct keep_trying_reader {
    template <class F>
    auto operator<<(F&& f) const -> decltype(f()) {
        for (;;) {
            try {
                return f();
            } catch (soci::sqlite3_soci_error const& e) {
                if (e.result() == SQLITE_ERROR) {
                    // SQLite looks a name up in the session's copy of the schema and, when it misses,
                    // compares the copy with the file only if it gets the file: else a table that
                    // another connection has just created (and holds the file still) is reported
                    // missing. Unless the copy proves current, this is a read of a busy file.
                    schema_copy const copy = renew_schema();
                    if (copy == schema_copy::current) rethrow_plain(e);
                    if (copy == schema_copy::renewed) continue;
                } else if (!is_busy_or_locked(e.result())) {
                    rethrow_plain(e);
                }
                if (!waiting_allowed()) throw would_wait();
            } catch (soci::soci_error const& e) {
                rethrow_plain(e);
            }
            retry_pause();
        }
    }
};

}  // namespace detail
}  // namespace qo
