#include "app/store/database.h"

#include <chrono>
#include <thread>

namespace qo {

const char* const database_path = "/var/opt/Quorvalentix/vemmickd/lib/main.db";

std::unique_ptr<soci::session> get_db_session() {
    return std::make_unique<soci::session>(*soci::factory_sqlite3(), database_path);
}

namespace detail {

std::mutex& database_lock() {
    static std::mutex lock;
    return lock;
}

std::mutex create_table_lock;

void prepare_engine() {
    // Each connection lives for one operation. By default SQLite gives every new
    // connection a bulk page-cache block and initialises all of it, which costs a
    // page fault per page on every session; pages on demand are far cheaper here.
    // Allocation statistics take one global mutex on every allocation, which all
    // threads opening, using and closing sessions fight over; nothing reads them.
    // No connection is ever shared between threads (and statements are serialised
    // by database_lock()), so the per-connection mutexes are pure cost as well.
    static bool const configured = [] {
        sqlite_api::sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
        sqlite_api::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite_api::sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
        return true;
    }();
    (void)configured;
}

void retry_pause() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

void rethrow_plain(soci::soci_error const& e) {
    if (auto const* sqlite = dynamic_cast<soci::sqlite3_soci_error const*>(&e))
        throw soci::sqlite3_soci_error(sqlite->get_error_message(), sqlite->result());
    throw soci::soci_error(e.get_error_message());
}

}  // namespace detail
}  // namespace qo
