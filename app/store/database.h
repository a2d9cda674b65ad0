// The service's database file, each thread's connection to it, the database lock and the retry rule.
#pragma once

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/store/sqlite.h"

namespace qo {

// The one database file of the service.
extern const char* const database_path;

namespace detail {

// The calling thread's connection to the service's database, opened on first use and kept until the
// thread ends, with foreign keys on. Opening creates the directory and the file readable by the owner
// only; a failure to open throws database_error.
connection& thread_connection();

// Writes run one set at a time in this process under this lock. Not recursive.
std::mutex& database_lock();

// Held (before any entity's own creation mutex) while a table is created.
extern std::mutex create_table_lock;

// True for SQLITE_BUSY (5) and SQLITE_LOCKED (6): another connection holds the file.
inline bool is_busy_or_locked(int result) { return result == 5 || result == 6; }

// A short pause between attempts so a waiting thread does not burn a core.
void retry_pause();

// Runs one write: work(c) on the connection the process writes through, under database_lock(),
// as one atomic unit. Writes that arrive while another is being committed are committed together,
// one savepoint each, so that they share one sync of the file; a write that fails is undone alone and
// its caller gets the error. The set is run again while SQLite reports SQLITE_BUSY or SQLITE_LOCKED.
// Returns once the write is committed, or throws what it threw.
void run_write(void (*work)(void* context, connection& c), void* context);

// `keep_trying_runner{} << f` runs a write f(connection&) with run_write and returns what f returns.
// f may run more than once (when the file was busy): it must only do SQL and set its results.
struct keep_trying_runner {
    template <class F>
    auto operator<<(F&& f) const -> decltype(f(std::declval<connection&>())) {
        using function = std::remove_reference_t<F>;
        using result_type = decltype(f(std::declval<connection&>()));
        struct call {
            function& f;
            std::optional<std::conditional_t<std::is_void<result_type>::value, bool, result_type>> result;
        } state{f, std::nullopt};
        run_write(
            [](void* context, connection& c) {
                auto& s = *static_cast<call*>(context);
                if constexpr (std::is_void<result_type>::value)
                    s.f(c);
                else
                    s.result = s.f(c);
            },
            &state);
        if constexpr (!std::is_void<result_type>::value) return std::move(*state.result);
    }
};

// `keep_trying_reader{} << f` runs a read with the same repetition but without the database lock:
// SQLite's file locks give each statement a view of whole transactions, and every write that changes
// more than one row does so in one transaction.
struct keep_trying_reader {
    template <class F>
    auto operator<<(F&& f) const -> decltype(f()) {
        for (;;) {
            try {
                return f();
            } catch (database_error const& e) {
                if (!is_busy_or_locked(e.result())) throw;
            }
            retry_pause();
        }
    }
};

}  // namespace detail
}  // namespace qo
