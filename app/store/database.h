// The service's database file and sessions, the process-wide database lock, the
// table-creation lock and the retry rule.
#pragma once

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <memory>
#include <mutex>
#include <utility>

namespace qo {

// The one database file of the service.
extern const char* const database_path;

// A new session on the service's SQLite database; the caller owns and closes it.
std::unique_ptr<soci::session> get_db_session();

namespace detail {

// One SQL statement of this process runs at a time under this lock. Not recursive.
std::mutex& database_lock();

// Held (before any entity's own creation mutex) while a table is created.
extern std::mutex create_table_lock;

// True for SQLITE_BUSY (5) and SQLITE_LOCKED (6): another connection holds the file.
inline bool is_busy_or_locked(int result) { return result == 5 || result == 6; }

// Engine settings that must precede the first connection of the process; every
// session of the store calls this before opening. Later calls do nothing.
void prepare_engine();

// A short pause between attempts so a waiting thread does not burn a core.
void retry_pause();

// Rebuilds a database error without the statement and bound values that SOCI
// appends to what(): those may hold secrets and must reach no client or log.
[[noreturn]] void rethrow_plain(soci::soci_error const& e);

// `runner << f` runs f under database_lock() and repeats it for as long as it
// fails with SQLITE_BUSY or SQLITE_LOCKED; other errors propagate.
struct keep_trying_runner {
    template <class F>
    auto operator<<(F&& f) const -> decltype(f()) {
        for (;;) {
            try {
                std::lock_guard<std::mutex> guard(database_lock());
                return f();
            } catch (soci::sqlite3_soci_error const& e) {
                if (!is_busy_or_locked(e.result())) rethrow_plain(e);
            } catch (soci::soci_error const& e) {
                rethrow_plain(e);
            }
            retry_pause();
        }
    }
};

}  // namespace detail
}  // namespace qo
